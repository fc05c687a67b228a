# Command interface, spooler printers, their state monitors and the printer manager.
target_sources(vds_textprinter PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/printertype.h
  ${CMAKE_CURRENT_LIST_DIR}/printerkinds.h
  ${CMAKE_CURRENT_LIST_DIR}/printerkinds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/printertimings.h
  ${CMAKE_CURRENT_LIST_DIR}/repeatedfailurelog.h
  ${CMAKE_CURRENT_LIST_DIR}/monitorcore.h
  ${CMAKE_CURRENT_LIST_DIR}/monitorcore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ticketlayout.h
  ${CMAKE_CURRENT_LIST_DIR}/ticketlayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repeatedfailurelog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/printerwrapperinterface.h
  ${CMAKE_CURRENT_LIST_DIR}/printerwrapperinterface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/printerstateinterface.h
  ${CMAKE_CURRENT_LIST_DIR}/printerstatusnames.h
  ${CMAKE_CURRENT_LIST_DIR}/printerstatusnames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spoolerqueue.h
  ${CMAKE_CURRENT_LIST_DIR}/printerstate_win.h
  ${CMAKE_CURRENT_LIST_DIR}/printerstate_win.cpp
  ${CMAKE_CURRENT_LIST_DIR}/printengine.h
  ${CMAKE_CURRENT_LIST_DIR}/printengine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/printerbase.h
  ${CMAKE_CURRENT_LIST_DIR}/printerbase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../app/printermanager.h
  ${CMAKE_CURRENT_LIST_DIR}/../app/printermanager.cpp
)
# The printer manager stands beside the window's sources but belongs to printing.
target_include_directories(vds_textprinter PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../app)

# The spooler monitor's queue reader: the Windows spooler API, or CUPS elsewhere.
if(WIN32)
  target_sources(vds_textprinter PRIVATE ${CMAKE_CURRENT_LIST_DIR}/spoolerqueue_win.cpp)
  target_link_libraries(vds_textprinter PUBLIC winspool)
else()
  target_sources(vds_textprinter PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/cupsstatemap.h
    ${CMAKE_CURRENT_LIST_DIR}/cupsstatemap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spoolerqueue_cups.cpp)
  target_link_libraries(vds_textprinter PUBLIC cups)
endif()
