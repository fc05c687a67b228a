# Serial raster printers: encoders without ports, the printer over socat pseudo-terminals,
# and the ticket preview tool against the bytes the printer sends.
vds_add_test(tst_vexoraster SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_vexoraster.cpp LIBS vds_textprinter)
vds_add_test(tst_printervexo SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_printervexo.cpp LIBS vds_textprinter)
vds_add_test(tst_printervexo_preview SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_printervexo_preview.cpp LIBS vds_textprinter)
if(TARGET tst_printervexo_preview)
  target_compile_definitions(tst_printervexo_preview PRIVATE TICKET_PREVIEW_BIN="$<TARGET_FILE:ticket-preview>")
  add_dependencies(tst_printervexo_preview ticket-preview)
endif()
if(TARGET tst_printervexo_preview)
  # Renders on a display of a given resolution, for the test that compares the bytes across them.
  add_executable(vexo_render_probe ${CMAKE_CURRENT_LIST_DIR}/vexo_render_probe.cpp)
  target_link_libraries(vexo_render_probe PRIVATE vds_textprinter Qt5::Gui)
  set_target_properties(vexo_render_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  target_compile_definitions(tst_printervexo_preview PRIVATE RENDER_PROBE_BIN="$<TARGET_FILE:vexo_render_probe>")
  add_dependencies(tst_printervexo_preview vexo_render_probe)
endif()
