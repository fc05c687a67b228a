# vds_public_headers(<target> [FROM <folder>] HEADERS <header>...)
# What a library publishes: its PUBLIC include folder, <build>/include/<target>/, holds only the
# headers named here, as links to the files in the source folder (FROM, the current one by
# default), which stays a PRIVATE include folder. Links rather than copies: a header reached both
# through its link and through the source folder is then one file to the compiler, and an edited
# header needs no new configuration. The interface target <target>_internal adds the source folder,
# for the tests, benchmarks and fuzz targets that reach a library's internals.
function(vds_public_headers target)
  cmake_parse_arguments(P "" "FROM" "HEADERS" ${ARGN})
  if(NOT P_FROM)
    set(P_FROM ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(published ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${published})
  file(MAKE_DIRECTORY ${published})
  foreach(header IN LISTS P_HEADERS)
    if(NOT EXISTS ${P_FROM}/${header})
      message(FATAL_ERROR "${target} publishes ${header}, which is not in ${P_FROM}")
    endif()
    file(CREATE_LINK ${P_FROM}/${header} ${published}/${header} SYMBOLIC COPY_ON_ERROR)
  endforeach()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${published}> PRIVATE ${P_FROM})
  add_library(${target}_internal INTERFACE)
  target_include_directories(${target}_internal INTERFACE ${P_FROM})
  target_link_libraries(${target}_internal INTERFACE ${target})
endfunction()
