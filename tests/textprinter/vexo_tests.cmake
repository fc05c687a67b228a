# Serial raster printers: encoders without ports, the printer over socat pseudo-terminals,
# and the ticket preview tool against the bytes the printer sends.
vds_add_test(tst_vexoraster SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_vexoraster.cpp LIBS vds_textprinter)
vds_add_test(tst_printervexo SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_printervexo.cpp LIBS vds_textprinter)
vds_add_test(tst_printervexo_preview SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_printervexo_preview.cpp LIBS vds_textprinter)
if(TARGET tst_printervexo_preview)
  target_compile_definitions(tst_printervexo_preview PRIVATE TICKET_PREVIEW_BIN="$<TARGET_FILE:ticket-preview>")
  add_dependencies(tst_printervexo_preview ticket-preview)
endif()
