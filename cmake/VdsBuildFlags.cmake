# Warnings, warnings as errors and the sanitizers, carried by the interface target
# vds_build_flags: they reach the project's own targets only, never code built from elsewhere.
# vds_link_build_flags() links it into every target of the tree at the end of the configuration,
# so a new library, program or test program needs nothing of its own.
add_library(vds_build_flags INTERFACE)
if(MSVC)
  target_compile_options(vds_build_flags INTERFACE /W4 $<$<BOOL:${VDS_WERROR}>:/WX>)
  if(VDS_SANITIZE OR VDS_TSAN)
    message(FATAL_ERROR "the sanitizer builds are made with GCC or Clang")
  endif()
else()
  target_compile_options(vds_build_flags INTERFACE -Wall -Wextra $<$<BOOL:${VDS_WERROR}>:-Werror>)
  if(VDS_SANITIZE)
    target_compile_options(vds_build_flags INTERFACE
      -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(vds_build_flags INTERFACE -fsanitize=address,undefined)
  endif()
  if(VDS_TSAN)
    target_compile_options(vds_build_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(vds_build_flags INTERFACE -fsanitize=thread)
  endif()
endif()

# Links vds_build_flags into each target that compiles or links code, defined in <dir> or below,
# except under third_party/.
function(vds_link_build_flags dir)
  if(dir MATCHES "^${PROJECT_SOURCE_DIR}/third_party(/|$)")
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_link_libraries(${target} PRIVATE vds_build_flags)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    vds_link_build_flags(${subdir})
  endforeach()
endfunction()
