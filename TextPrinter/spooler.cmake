# Command interface, spooler printers, their state monitors and the printer manager.
target_sources(vds_textprinter PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/printertype.h
  ${CMAKE_CURRENT_LIST_DIR}/printertimings.h
  ${CMAKE_CURRENT_LIST_DIR}/printerwrapperinterface.h
  ${CMAKE_CURRENT_LIST_DIR}/printerwrapperinterface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/printerstateinterface.h
)
