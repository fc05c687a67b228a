# The status-module monitor of the Kavrin kind, on KvrStatusBack and KvrDC.
target_sources(vds_textprinter PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/printerstate_kavrin.h
  ${CMAKE_CURRENT_LIST_DIR}/printerstate_kavrin.cpp)
target_link_libraries(vds_textprinter PUBLIC KvrStatusBack KvrDC)
