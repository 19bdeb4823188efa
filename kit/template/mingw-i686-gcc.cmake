# 32-bit Windows with MinGW-w64's GCC (Debian: gcc-mingw-w64-i686):
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=mingw-i686-gcc.cmake -DCMAKE_PREFIX_PATH=KIT
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The kit lies outside the MinGW root: let find_package look there too.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# GCC's runtime (libgcc, libstdc++, winpthreads) linked in, so that a C++
# plugin needs no DLL beyond Windows' own. Only the _INIT defaults: flags
# given on the command line add to these.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)
