# 32-bit Windows with clang and lld for the MinGW-w64 target, over
# MinGW-w64's headers and GCC's libraries (Debian: clang, lld,
# gcc-mingw-w64-i686), for C and C++:
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=mingw-i686-clang.cmake -DCMAKE_PREFIX_PATH=KIT
# Flags given on the command line (CMAKE_CXX_FLAGS, CMAKE_SHARED_LINKER_FLAGS
# ...) add to what this file sets.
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
# Set where a user's -DCMAKE_CXX_FLAGS=... or -DCMAKE_SHARED_LINKER_FLAGS=...
# cannot replace them (those take the place of their _INIT defaults): the
# standard include folders and the standard libraries, which every compile
# and link takes in addition to the user's flags.
set(cxx_headers ${gcc_dir}/include/c++)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${cxx_headers} ${cxx_headers}/i686-w64-mingw32 ${cxx_headers}/backward)
# Everything linked in (-static): libstdc++, libgcc and winpthreads, which
# libstdc++'s exceptions need (-lpthread), so that the DLL needs no DLL
# beyond Windows' own; with CMake's usual Windows libraries after them.
# lld takes the libraries in any order.
string(JOIN " " standard_libraries -fuse-ld=lld -B${gcc_dir} -L${gcc_dir} -static -lpthread
    -lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32)
set(CMAKE_C_STANDARD_LIBRARIES "${standard_libraries}" CACHE STRING "Libraries linked into every C program and DLL")
set(CMAKE_CXX_STANDARD_LIBRARIES "${standard_libraries}" CACHE STRING "Libraries linked into every C++ program and DLL")
