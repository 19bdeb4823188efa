# 32-bit Windows with clang and lld for the MinGW-w64 target, over
# MinGW-w64's headers and GCC's libraries (Debian: clang, lld,
# gcc-mingw-w64-i686), for C and C++:
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=mingw-i686-clang.cmake -DCMAKE_PREFIX_PATH=KIT
# Flags given on the command line (CMAKE_CXX_FLAGS, CMAKE_SHARED_LINKER_FLAGS
# ...) add to the ones set here, which are only the _INIT defaults.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET i686-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET i686-w64-mingw32)
set(CMAKE_SYSROOT /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# Debian keeps GCC's MinGW libraries (libgcc, libstdc++) and libstdc++'s
# headers in folders named "12-posix", where clang does not look, so the
# newest such folder is named to it.
file(GLOB gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/i686-w64-mingw32/*-posix)
if(NOT gcc_dirs)
    message(FATAL_ERROR "no /usr/lib/gcc/i686-w64-mingw32/*-posix: install MinGW-w64's GCC (gcc-mingw-w64-i686)")
endif()
list(SORT gcc_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET gcc_dirs 0 gcc_dir)
set(cxx_headers ${gcc_dir}/include/c++)
string(JOIN " " CMAKE_CXX_FLAGS_INIT -isystem ${cxx_headers} -isystem ${cxx_headers}/i686-w64-mingw32
    -isystem ${cxx_headers}/backward)
# Everything linked in (-static): libstdc++, libgcc and winpthreads, which
# libstdc++'s exceptions need (-lpthread), so that the DLL needs no DLL
# beyond Windows' own. lld takes the libraries in any order.
string(JOIN " " link_flags -fuse-ld=lld -B${gcc_dir} -L${gcc_dir} -static -lpthread)
set(CMAKE_EXE_LINKER_FLAGS_INIT ${link_flags})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${link_flags})
set(CMAKE_MODULE_LINKER_FLAGS_INIT ${link_flags})
