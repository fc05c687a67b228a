# The status-module monitor: its naming of status words, and its start, polls and restarts
# against the real KvrStatusBack and KvrDC on a private cupsd with a shared-memory writer.
vds_add_test(tst_printerstate_kavrin SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_printerstate_kavrin.cpp
             LIBS vds_textprinter TIMEOUT 120)
target_compile_definitions(tst_printerstate_kavrin PRIVATE KVR_BIDI_WRITER="$<TARGET_FILE:bidi-writer>")
add_dependencies(tst_printerstate_kavrin bidi-writer)
