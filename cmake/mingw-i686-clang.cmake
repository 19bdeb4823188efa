# 32-bit Windows with clang and lld over Debian's MinGW-w64 sysroot and
# GCC's libraries (libstdc++, libgcc); programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VEMU_TOOL_PREFIX i686-w64-mingw32-)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET i686-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET i686-w64-mingw32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_SYSROOT /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# clang finds no GCC installation in Debian's versioned folders ("12-posix"
# is no version to it), so the posix libstdc++ (GoogleTest needs its
# std::mutex) is named here, and winpthreads with it, which GCC's posix
# driver adds by itself. -B makes the link take GCC's crtbegin.o, which
# registers the .eh_frame tables with libgcc's unwinder; the sysroot's empty
# one would leave every C++ throw to end in terminate().
set(gcc_dir /usr/lib/gcc/i686-w64-mingw32/12-posix)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
    ${gcc_dir}/include/c++ ${gcc_dir}/include/c++/i686-w64-mingw32 ${gcc_dir}/include/c++/backward)
# src/CMakeLists.txt gives lld an export directory made by dlltool.
set(VEMU_LINKER lld)
set(link_flags "-fuse-ld=lld --ld-path=/usr/bin/ld.lld-14 -B${gcc_dir} -L${gcc_dir} -lpthread")
set(CMAKE_EXE_LINKER_FLAGS_INIT ${link_flags})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${link_flags})
set(CMAKE_MODULE_LINKER_FLAGS_INIT ${link_flags})
# Headless and quiet, in the build's own Wine prefix and a UTF-8 locale.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run ${CMAKE_BINARY_DIR})
