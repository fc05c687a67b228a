# Cross build for 64-bit Windows with mingw-w64 on Linux; test programs run under wine.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VDS_MINGW_TRIPLET x86_64-w64-mingw32)
# The posix thread model: the win32 one has no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${VDS_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VDS_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VDS_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VDS_MINGW_TRIPLET})
# A Qt for Windows given as CMAKE_PREFIX_PATH (tools/qt-mingw) is a root of its own: Qt's package
# files look for their modules by absolute paths inside it.
if(CMAKE_PREFIX_PATH)
  list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime (libgcc, libstdc++, winpthread) linked in, executables and DLLs alike:
# wine has no copy of those DLLs, and a program that misses one exits with code 53 and no message.
# Programs that link Qt use its runtime DLLs instead (cmake/WindowsQtBuild.cmake).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# add_test() and try_run() start the Windows programs through wine.
get_filename_component(_vds_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_vds_source_dir}/tools/wine-run")
