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
# lld 14 drops the unwind tables that GCC gives libstdc++'s COMDAT functions
# (sections .eh_frame$F without a symbol), so a throw through std::string's
# members ended in terminate(), in a DLL or a program alike. The links take a
# copy of libstdc++.a in which each of those tables is associated with its
# function (see associate-eh-frames.py), made once for the build.
get_property(in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
set(lib_dirs -L${gcc_dir})
if(NOT in_try_compile)
    set(eh_lib_dir ${CMAKE_BINARY_DIR}/libstdc++-lld)
    if(${gcc_dir}/libstdc++.a IS_NEWER_THAN ${eh_lib_dir}/libstdc++.a)
        find_program(VEMU_PYTHON3 python3 HINTS /usr/bin REQUIRED)
        file(MAKE_DIRECTORY ${eh_lib_dir})
        execute_process(COMMAND ${VEMU_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/associate-eh-frames.py
                                ${gcc_dir}/libstdc++.a ${eh_lib_dir}/libstdc++.a.new
                        COMMAND_ERROR_IS_FATAL ANY)
        execute_process(COMMAND llvm-ranlib-14 ${eh_lib_dir}/libstdc++.a.new COMMAND_ERROR_IS_FATAL ANY)
        file(RENAME ${eh_lib_dir}/libstdc++.a.new ${eh_lib_dir}/libstdc++.a)
        # lld looks for the import library first in each folder: a link
        # without -static still takes the DLL.
        file(CREATE_LINK ${gcc_dir}/libstdc++.dll.a ${eh_lib_dir}/libstdc++.dll.a SYMBOLIC)
    endif()
    set(lib_dirs -L${eh_lib_dir} ${lib_dirs})
endif()
string(JOIN " " link_flags -fuse-ld=lld --ld-path=/usr/bin/ld.lld-14 -B${gcc_dir} ${lib_dirs} -lpthread)
set(CMAKE_EXE_LINKER_FLAGS_INIT ${link_flags})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${link_flags})
set(CMAKE_MODULE_LINKER_FLAGS_INIT ${link_flags})
# Headless and quiet, in the build's own Wine prefix and a UTF-8 locale.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run ${CMAKE_BINARY_DIR})
