# Spooler printers: command interface, status names, monitors, page engine, printer manager,
# and printing through a private CUPS scheduler that each test starts for itself.
vds_add_test(tst_printerwrapperinterface SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_printerwrapperinterface.cpp
             LIBS vds_textprinter)
vds_add_test(tst_repeatedfailurelog SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_repeatedfailurelog.cpp
             LIBS vds_textprinter)
vds_add_test(tst_printerstatusnames SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_printerstatusnames.cpp
             LIBS vds_textprinter)
if(NOT WIN32)
  vds_add_test(tst_cupsstatemap SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cupsstatemap.cpp LIBS vds_textprinter)
endif()
vds_add_test(tst_printerstate_win SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_printerstate_win.cpp
             LIBS vds_textprinter TIMEOUT 120)
vds_add_test(tst_printerbase SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_printerbase.cpp LIBS vds_textprinter)
vds_add_test(tst_printermanager SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_printermanager.cpp LIBS vds_textprinter)
if(NOT WIN32)
  vds_add_test(tst_spoolerprinting SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_spoolerprinting.cpp
               LIBS vds_textprinter TIMEOUT 180)
endif()
