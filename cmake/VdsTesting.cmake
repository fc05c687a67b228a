# vds_add_test(<name> LABELS <labels...> SOURCES <files...> LIBS <targets...> [ENV <VAR=value...>]
#              [TIMEOUT <s>] [LAUNCHER <program>])
# One Qt Test executable per class or behaviour, registered with CTest. Each test gets its own
# private XDG_CONFIG_DIRS, so the system-wide configuration folder is never touched. A LAUNCHER
# starts the executable (given as its first argument) instead of CTest.
# LABELS says what the test needs, so that `ctest -L unit` is the quick inner loop (see
# docs/development.md): unit (in this process only: no child process, no peer process, no
# display), e2e (real components: child processes, brokers, cupsd, pseudo-terminals, Xvfb,
# browsers), faults, spring, wine.
function(vds_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT;LAUNCHER" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  if(NOT T_LABELS)
    message(FATAL_ERROR "vds_add_test(${name}): no LABELS; give unit, e2e, faults, spring or wine")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  target_compile_definitions(${name} PRIVATE
    VDS_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VDS_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(xdg ${CMAKE_BINARY_DIR}/tests/xdg/${name})
  file(MAKE_DIRECTORY ${xdg})
  if(T_LAUNCHER)
    add_test(NAME ${name} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${name}> WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  else()
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_DIRS=${xdg};XDG_CONFIG_HOME=${xdg}/home;${T_ENV}")
endfunction()
