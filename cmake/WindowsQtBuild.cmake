# The whole agent cross-built for Windows against a Qt for Windows (tools/qt-mingw), and the
# self-contained folder dist/ that runs on a machine with nothing installed.
set(VDS_WINDOWS_QT ON)

# GCC 12 warns "redeclared without dllimport attribute" for declarations in Qt 5.15's own
# headers; only that class of warning is silenced, every other one stays an error.
target_compile_options(vds_build_flags INTERFACE -Wno-attributes)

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

enable_language(RC)

# A program's resources: the icon, the version information from the project's version and the
# application manifest (packaging/windows/).
function(vds_windows_resources target description)
  set(VDS_RC_NAME ${target})
  set(VDS_RC_DESCRIPTION "${description}")
  set(VDS_RC_ICON ${CMAKE_SOURCE_DIR}/packaging/windows/VortaDevService.ico)
  set(VDS_RC_MANIFEST ${CMAKE_SOURCE_DIR}/packaging/windows/program.manifest)
  # The version resource holds four numbers.
  set(numbers ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR})
  foreach(part PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      list(APPEND numbers 0)
    else()
      list(APPEND numbers ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  string(REPLACE ";" "," VDS_RC_VERSION_COMMAS "${numbers}")
  set(rc ${CMAKE_BINARY_DIR}/resources/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${VDS_RC_ICON} ${VDS_RC_MANIFEST})
endfunction()

# dist/: the programs, the two libraries, the help file and every DLL and plugin they load.
function(vds_windows_dist)
  vds_windows_resources(VortaDevService "VortaDevService device agent")
  vds_windows_resources(ticket-preview "VortaDevService ticket preview")
  vds_windows_resources(vortadevservice-config "VortaDevService configuration tool")
  set(programs $<TARGET_FILE:VortaDevService> $<TARGET_FILE:ticket-preview> $<TARGET_FILE:vortadevservice-config>
               $<TARGET_FILE:KvrStatusBack> $<TARGET_FILE:KvrDC>)
  set(plugins platforms/qwindows.dll printsupport/windowsprintersupport.dll styles/qwindowsvistastyle.dll)
  # Lists travel to the script joined with "|" (a command argument cannot hold a ";").
  string(REPLACE ";" "|" plugins "${plugins}")
  string(REPLACE ";" "|" runtime "${VDS_MINGW_RUNTIME_DLLS}")
  # The licences travel with the programs: the project's own and the notices of what dist/ ships.
  # CRLF line ends, as Notepad on older Windows needs them (the files hold no @ signs).
  configure_file(${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${CMAKE_SOURCE_DIR}/app/readme.txt ${CMAKE_BINARY_DIR}/readme.txt @ONLY NEWLINE_STYLE CRLF)
  set(extra ${CMAKE_BINARY_DIR}/readme.txt ${CMAKE_BINARY_DIR}/LICENSE.txt
            ${CMAKE_SOURCE_DIR}/packaging/windows/THIRD-PARTY-NOTICES.txt)
  string(REPLACE ";" "|" extra "${extra}")
  # Qt's own Russian texts (standard buttons, print and file dialogs) for dist/translations/,
  # where Qt looks with qt.conf's prefix. The Qt build here has no qttranslations; Debian's
  # compiled catalogues of the same release are platform-independent.
  set(translations "")
  foreach(qm qtbase_ru.qm qtserialport_ru.qm qtwebsockets_ru.qm)
    find_file(VDS_QM_${qm} ${qm} PATHS /usr/share/qt5/translations NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT VDS_QM_${qm})
      message(FATAL_ERROR "${qm} not found in /usr/share/qt5/translations: install qttranslations5-l10n (tools/install-deps test)")
    endif()
    list(APPEND translations ${VDS_QM_${qm}})
  endforeach()
  string(REPLACE ";" "|" translations "${translations}")
  add_custom_target(windist ALL
    COMMAND ${CMAKE_COMMAND} "-DDIST=${CMAKE_BINARY_DIR}/dist" "-DPROGRAMS=$<JOIN:${programs},|>"
            "-DQT_PREFIX=${VDS_QT_WIN_PREFIX}" "-DPLUGINS=${plugins}"
            "-DRUNTIME_DLLS=${runtime}" "-DEXTRA_FILES=${extra}" "-DTRANSLATIONS=${translations}"
            "-DOBJDUMP=${VDS_MINGW_OBJDUMP}" "-DSTRIP=${VDS_MINGW_STRIP}"
            -P ${CMAKE_SOURCE_DIR}/cmake/windist.cmake
    DEPENDS VortaDevService ticket-preview vortadevservice-config KvrStatusBack KvrDC ${CMAKE_SOURCE_DIR}/packaging/windows/THIRD-PARTY-NOTICES.txt
    COMMENT "Assembling the Windows folder dist/"
    VERBATIM)
endfunction()
