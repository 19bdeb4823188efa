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
# GCC's runtime (libgcc, libstdc++, winpthreads) linked in (-static), so
# that a C++ plugin needs no DLL beyond Windows' own; with CMake's usual
# Windows libraries after it. Set as the standard libraries, which every
# link takes in addition to a user's -DCMAKE_SHARED_LINKER_FLAGS=... (that
# would take the place of an _INIT default).
set(standard_libraries "-static -lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32")
set(CMAKE_C_STANDARD_LIBRARIES "${standard_libraries}" CACHE STRING "Libraries linked into every C program and DLL")
set(CMAKE_CXX_STANDARD_LIBRARIES "${standard_libraries}" CACHE STRING "Libraries linked into every C++ program and DLL")
