# Assembles a self-contained Windows folder: the given programs, the Qt plugins named, and every
# DLL they import that lies in the Qt prefix or among the compiler's runtime DLLs, found by
# following the PE import tables (windeployqt, which lives in qttools, is not at hand).
#   cmake -DDIST= -DPROGRAMS= -DQT_PREFIX= -DPLUGINS= -DRUNTIME_DLLS= -DEXTRA_FILES= -DOBJDUMP= -DSTRIP= -P windist.cmake
cmake_minimum_required(VERSION 3.16)
foreach(list_var PROGRAMS PLUGINS RUNTIME_DLLS EXTRA_FILES)
  string(REPLACE "|" ";" ${list_var} "${${list_var}}")
endforeach()
file(REMOVE_RECURSE "${DIST}")
file(MAKE_DIRECTORY "${DIST}")

set(search_dirs "${QT_PREFIX}/bin")
foreach(dll IN LISTS RUNTIME_DLLS)
  get_filename_component(dir "${dll}" DIRECTORY)
  list(APPEND search_dirs "${dir}")
endforeach()

set(pending "")
foreach(program IN LISTS PROGRAMS)
  file(COPY "${program}" DESTINATION "${DIST}")
  list(APPEND pending "${program}")
endforeach()
foreach(plugin IN LISTS PLUGINS)
  get_filename_component(sub "${plugin}" DIRECTORY)
  if(NOT EXISTS "${QT_PREFIX}/plugins/${plugin}")
    message(FATAL_ERROR "Qt plugin ${plugin} missing in ${QT_PREFIX}/plugins")
  endif()
  file(COPY "${QT_PREFIX}/plugins/${plugin}" DESTINATION "${DIST}/${sub}")
  list(APPEND pending "${QT_PREFIX}/plugins/${plugin}")
endforeach()
foreach(extra IN LISTS EXTRA_FILES)
  file(COPY "${extra}" DESTINATION "${DIST}")
endforeach()

# Qt's prefix becomes the folder itself: plugins are looked for beside the program only, never
# in the folder Qt was built into, so the folder works the same on a machine without it.
file(WRITE "${DIST}/qt.conf" "[Paths]\nPrefix=.\n")

# Imports that are neither Qt nor the runtime are the system's own (kernel32, winspool, ...).
set(copied "")
while(pending)
  list(POP_FRONT pending binary)
  # objdump's own language: its translations rename the "DLL Name:" lines.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C "${OBJDUMP}" -p "${binary}"
                  OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${binary}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(line IN LISTS imports)
    string(REGEX REPLACE "DLL Name: ([^\r\n ]+).*" "\\1" name "${line}")
    string(TOLOWER "${name}" key)
    if(key IN_LIST copied OR EXISTS "${DIST}/${name}")
      continue()
    endif()
    foreach(dir IN LISTS search_dirs)
      if(EXISTS "${dir}/${name}")
        file(COPY "${dir}/${name}" DESTINATION "${DIST}")
        list(APPEND copied "${key}")
        list(APPEND pending "${dir}/${name}")
        break()
      endif()
    endforeach()
  endforeach()
endwhile()

# The programs (built with debug information) and the runtime DLLs (libstdc++-6.dll is 24 MB
# unstripped) lose their symbols; Qt's DLLs were stripped when Qt was built.
set(to_strip "")
foreach(binary IN LISTS PROGRAMS RUNTIME_DLLS)
  get_filename_component(name "${binary}" NAME)
  if(EXISTS "${DIST}/${name}")
    list(APPEND to_strip "${DIST}/${name}")
  endif()
endforeach()
foreach(binary IN LISTS to_strip)
  execute_process(COMMAND "${STRIP}" --strip-unneeded "${binary}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "strip failed on ${binary}")
  endif()
endforeach()
list(LENGTH copied count)
message(STATUS "dist: ${count} DLLs beside the programs in ${DIST}")
