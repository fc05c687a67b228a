# The whole agent cross-built for Windows against a Qt for Windows (tools/qt-mingw), and the
# self-contained folder dist/ that runs on a machine with nothing installed.
set(VDS_WINDOWS_QT ON)

# GCC 12 warns "redeclared without dllimport attribute" for declarations in Qt 5.15's own
# headers; only that class of warning is silenced, every other one stays an error.
add_compile_options(-Wno-attributes)

# Qt's DLLs use the compiler's runtime DLLs (libstdc++, libgcc, winpthread), so programs linking
# Qt use the same copies rather than a second, static one. The status module and KvrDC stay
# self-contained (the toolchain file links their runtime statically).
string(REPLACE "-static" "" CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS}")

get_filename_component(VDS_QT_WIN_PREFIX "${Qt5Core_DIR}/../../.." ABSOLUTE)
set(VDS_MINGW_RUNTIME_DLLS "")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "mingw runtime ${dll} not found by ${CMAKE_CXX_COMPILER}")
  endif()
  list(APPEND VDS_MINGW_RUNTIME_DLLS "${path}")
endforeach()

# Programs in the build tree find the Qt DLLs under wine through WINEPATH, and the runtime DLLs
# beside them.
set(VDS_WINEPATH "Z:${VDS_QT_WIN_PREFIX}/bin")
foreach(dll IN LISTS VDS_MINGW_RUNTIME_DLLS)
  file(COPY "${dll}" DESTINATION "${CMAKE_BINARY_DIR}/bin")
  file(COPY "${dll}" DESTINATION "${CMAKE_BINARY_DIR}/tests/bin")
endforeach()

find_program(VDS_MINGW_OBJDUMP NAMES ${VDS_MINGW_TRIPLET}-objdump REQUIRED)
find_program(VDS_MINGW_STRIP NAMES ${VDS_MINGW_TRIPLET}-strip REQUIRED)

# dist/: the programs, the two libraries, the help file and every DLL and plugin they load.
function(vds_windows_dist)
  set(programs $<TARGET_FILE:VortaDevService> $<TARGET_FILE:ticket-preview>
               $<TARGET_FILE:KvrStatusBack> $<TARGET_FILE:KvrDC>)
  set(plugins platforms/qwindows.dll printsupport/windowsprintersupport.dll styles/qwindowsvistastyle.dll)
  # Lists travel to the script joined with "|" (a command argument cannot hold a ";").
  string(REPLACE ";" "|" plugins "${plugins}")
  string(REPLACE ";" "|" runtime "${VDS_MINGW_RUNTIME_DLLS}")
  add_custom_target(windist ALL
    COMMAND ${CMAKE_COMMAND} "-DDIST=${CMAKE_BINARY_DIR}/dist" "-DPROGRAMS=$<JOIN:${programs},|>"
            "-DQT_PREFIX=${VDS_QT_WIN_PREFIX}" "-DPLUGINS=${plugins}"
            "-DRUNTIME_DLLS=${runtime}" "-DEXTRA_FILES=${CMAKE_SOURCE_DIR}/app/readme.txt"
            "-DOBJDUMP=${VDS_MINGW_OBJDUMP}" "-DSTRIP=${VDS_MINGW_STRIP}"
            -P ${CMAKE_SOURCE_DIR}/cmake/windist.cmake
    DEPENDS VortaDevService ticket-preview KvrStatusBack KvrDC
    COMMENT "Assembling the Windows folder dist/"
    VERBATIM)
endfunction()
