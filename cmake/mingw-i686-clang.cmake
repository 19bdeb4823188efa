# 32-bit Windows with clang and lld over Debian's MinGW-w64 sysroot and
# GCC's libraries. Only the plugin DLL is built here: the GCC build's test
# programs judge it (VEMU_PLUGIN names it), so nothing else needs clang.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VEMU_TOOL_PREFIX i686-w64-mingw32-)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET i686-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET i686-w64-mingw32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
# MinGW-w64's binutils, not llvm's, which set-up does not install.
set(CMAKE_AR /usr/bin/i686-w64-mingw32-ar)
set(CMAKE_RANLIB /usr/bin/i686-w64-mingw32-ranlib)
set(CMAKE_SYSROOT /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(VEMU_PLUGIN_ONLY ON)
# src/CMakeLists.txt gives lld an export directory made by dlltool, whose
# time stamp a script zeroes.
set(VEMU_LINKER lld)
find_program(VEMU_PYTHON3 python3 HINTS /usr/bin REQUIRED)
# clang finds no GCC installation in Debian's versioned folders ("12-posix"
# is no version to it), so the folder of libgcc and GCC's crtbegin.o is
# named here; with the sysroot's crtbegin.o instead the DLL would differ
# from the one GCC's start-up files make.
set(gcc_dir /usr/lib/gcc/i686-w64-mingw32/12-posix)
string(JOIN " " link_flags -fuse-ld=lld --ld-path=/usr/bin/ld.lld-14 -B${gcc_dir} -L${gcc_dir})
# Programs too, for the compiler checks that configuring makes.
set(CMAKE_EXE_LINKER_FLAGS_INIT ${link_flags})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${link_flags})
