#!/usr/bin/env bash
# Proves the plugin writer's kits of a release as a plugin writer has them:
# each is unpacked into an empty folder outside the repository, and there,
# with nothing but the kit and the compilers (a clean environment, no file
# of the repository), the commands of the kit's readme (tools/kit/run-readme.py)
# build the template
#   (a) with MinGW GCC through find_package(dvemu), as C and as C++,
#   (b) with clang for the MinGW target, through find_package(dvemu),
#   (c) with clang for the MSVC target and lld-link against dvemu.lib,
#       freestanding, with no runtime library, and with clang-cl as C++
#       with the template's own memcpy and memset,
#   (d) natively as a .so with the Linux kit, and again under
#       AddressSanitizer as the kit's readme shows (with GCC, where a fault
#       planted in a copy of the template must be reported, and with clang);
# the kit's own vemu-host checks each (every row ✓, exit 0) and calls its
# function. The C++ example (template-cpp/) is built with both MinGW
# toolchain files, natively and under AddressSanitizer, and passes check;
# its errors raised from C and from C++ reach call as the plugin's error;
# built with flags of the user's own it still passes; linked without
# -static it fails check's imports row. The package registers each case of
# the template's plugin.tests as a CTest test, which passes (with MinGW GCC
# under Wine, and natively), and a wrong sum planted in a copy fails
# exactly its cases of a result.
# The CMake package's misuses stop with a line that names the fix
# (a kit with the other platform's toolchain names the kit to take), and a
# template without a .def of its own takes the package's. Each kit unpacks
# into one folder, named as its archive.
# Hosts written from the kit's headers and each import library alone (MinGW
# GCC with libdvemu.a; clang and lld-link with dvemu.lib) load the release's
# vemupointer.dll and call both functions; a native one, built by the
# readme's command, calls the template's.
# The files each kit must hold are tools/kit/manifest.txt's; the hosts are
# tools/kit/probes/*.c; the planted faults and the static library are
# patches in tools/kit/faults/. The Windows programs run under Wine in the prefix of
# WINE_BUILD (see tools/wine-run), whose server the caller has started.
#   tools/kit/check-kits.sh DIST WINE_BUILD
# Exit status: 0 passed; 1 a step or a check failed, named on the last line.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tools/kit
dist=$(cd "$1" && pwd)
wine_build=$(cd "$2" && pwd)

fail() {
    echo "release-check: kit: $*" >&2
    exit 1
}
step() { echo "release-check: kit: $*"; }

kits=("$dist"/vemu-plugin-kit-*-win32.zip)
[[ ${#kits[@]} -eq 1 && -f ${kits[0]} ]] || fail "$dist holds no single vemu-plugin-kit-*-win32.zip"
win_kit=${kits[0]}
version=${win_kit##*/vemu-plugin-kit-}
version=${version%-win32.zip}
linux_kit=$dist/vemu-plugin-kit-$version-linux-x86_64.tar.gz
[[ -f $linux_kit ]] || fail "$dist holds no $(basename "$linux_kit")"
# Each kit's one folder is named as its archive is.
win_top=vemu-plugin-kit-$version-win32
linux_top=vemu-plugin-kit-$version-linux-x86_64

work=$(mktemp -d "${TMPDIR:-/tmp}/vemu-plugin-kit.XXXXXX")
trap 'rm -rf "$work"' EXIT
# What a plugin writer's shell has: the system's programs, no variable of
# this repository's builds. Its home is not the work folder, which Wine's
# helpers may still be writing into (.local/share) after a program ends.
export KIT_HOME=$wine_build/kit-home
mkdir -p "$KIT_HOME"
clean() { env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$KIT_HOME" LC_ALL=C.UTF-8 "$@"; }

# The files that the manifest lists for KIT (win32 or linux), sorted, under
# the kit's folder TOP; ENGINE is the native engine's file name.
listed() {
    awk -v kit="$1" '!/^#/ && NF && ($1 == kit || $1 == "both") {print $2}' "$here/manifest.txt" |
        sed -e "s|@NATIVE_ENGINE@|$3|" -e "s|^|$2/|" | LC_ALL=C sort
}
[[ $(unzip -Z1 "$win_kit" | LC_ALL=C sort) == "$(listed win32 "$win_top" '')" ]] ||
    fail "$(basename "$win_kit") holds: $(unzip -Z1 "$win_kit" | tr '\n' ' ')"
engine_so=$(tar tzf "$linux_kit" | sed -n "s|^$linux_top/lib/\([^/]*\.so\)$|\1|p")
[[ -n $engine_so ]] || fail "$(basename "$linux_kit") holds no engine in lib/"
[[ $(tar tzf "$linux_kit" | grep -v '/$' | LC_ALL=C sort) == "$(listed linux "$linux_top" "$engine_so")" ]] ||
    fail "$(basename "$linux_kit") holds: $(tar tzf "$linux_kit" | tr '\n' ' ')"

# vemu-host check passes when it exits 0 and every row is a ✓.
# shellcheck source=/dev/null # tools/kit/check-passes.sh, linted on its own
source "$here/check-passes.sh"
# Checks PLUGIN with the kit's vemu-host and calls 足す with 2 and 40.
prove() {
    local run=$1 host=$2 plugin=$3 output
    step "$host check $plugin"
    check_passes "$run" "$host" check "$plugin" || fail "$host check $plugin: not every row is a ✓, or it did not exit 0"
    output=$("$run" "$host" call "$plugin" 足す 2 40 2>&1 | tr -d '\r') || fail "$host call $plugin 足す 2 40 failed: $output"
    [[ $output == "integer 42" ]] || fail "$host call $plugin 足す 2 40 printed '$output', not 'integer 42'"
}
wine_run() { clean "$root/tools/wine-run" "$wine_build" "$@"; }
native_run() { clean "$@"; }
# For ctest in a template's build: the package runs the Windows kit's
# vemu-host through wine, here in the prefix whose server runs.
kit_env() { clean WINEPREFIX="$wine_build/wine" WINEDEBUG=-all "$@"; }

# The case names of a test file, a line each, as the package's tests are
# named: PREFIX.NAME.
case_names() { sed -n "s/^case \(.*\)\$/$1.\1/p" "$2"; }
# The tests that ctest -N lists in BUILD, a line each.
listed_tests() { kit_env ctest --test-dir "$1" -N | sed -n 's/^ *Test *#[0-9]*: //p'; }

# kit_tests BUILD OPTION...: the package's tests of the template in the
# kit's folder (the current one), built in template/BUILD: every case of
# plugin.tests is a test of its own. A copy with a wrong sum planted
# (tools/kit/faults/wrong-sum.patch) and the cases of
# tools/kit/case-names.tests added with CHECK, configured with OPTION...,
# must fail in ctest in exactly the template's cases of a result, while
# its engine error case, the added cases (which expect the planted sum)
# and the check pass.
kit_tests() {
    local build=$1 server='' output failed expected
    shift
    # Under Wine the package's one test that starts Wine's server.
    [[ ! -f $kit/bin/vemu-host.exe ]] || server=dvemu.wine-server
    step "the template's cases as CTest tests (template/$build)"
    expected=$({ [[ -z $server ]] || echo $server; case_names plugin template/plugin.tests; } | LC_ALL=C sort)
    output=$(listed_tests "template/$build" | LC_ALL=C sort)
    [[ $output == "$expected" ]] || fail "ctest -N in template/$build lists '$output', not '$expected'"
    step "a wrong sum planted in a copy of the template fails its cases in ctest"
    local copy=$work/planted-sum
    rm -rf "$copy" && mkdir "$copy"
    cp template/CMakeLists.txt template/plugin.c template/plugin.def template/plugin.tests template/*.cmake "$copy/"
    patch --batch --silent -p1 -d "$copy" -i "$here/faults/wrong-sum.patch" ||
        fail "the planted wrong sum did not go into the copy of plugin.c"
    cp "$here/case-names.tests" "$copy/names.tests"
    printf '\ndvemu_add_tests(plugin names.tests PREFIX names CHECK)\n' >>"$copy/CMakeLists.txt"
    if ! clean cmake -S "$copy" -B "$copy/build" -DCMAKE_PREFIX_PATH="$kit" "$@" >"$work/planted-sum.log" 2>&1 ||
        ! clean cmake --build "$copy/build" >>"$work/planted-sum.log" 2>&1; then
        cat "$work/planted-sum.log"
        fail "building the copy with the planted wrong sum failed"
    fi
    expected=$({ [[ -z $server ]] || echo $server; echo names.check; case_names plugin "$copy/plugin.tests"
        case_names names "$copy/names.tests"; } | LC_ALL=C sort)
    output=$(listed_tests "$copy/build" | LC_ALL=C sort)
    [[ $output == "$expected" ]] || fail "ctest -N in the planted copy lists '$output', not '$expected'"
    # In the C locale, as CI's shell often is: a Japanese case's name must
    # still reach vemu-host.exe whole through Wine.
    output=$(kit_env LC_ALL=C ctest --test-dir "$copy/build" --output-on-failure 2>&1) &&
        fail "ctest passed with the wrong sum planted: $output"
    printf '%s\n' "$output" | sed 's/^/    /'
    failed=$(printf '%s\n' "$output" | sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Failed)$/\1/p' | LC_ALL=C sort)
    expected=$(printf '%s\n' plugin.adds plugin.adds-negative plugin.wraps-around)
    [[ $failed == "$expected" ]] || fail "with the wrong sum planted, ctest failed '$failed', not '$expected'"
}

# The hosts are built outside the repository, as a plugin writer would.
mkdir "$work/host"
cp "$here"/probes/*.c "$work/host/"

# unpacked FOLDER TOP: the archive unpacked into the empty FOLDER is the
# one folder TOP.
unpacked() {
    local entries
    entries=$(find "$1" -mindepth 1 -maxdepth 1 -printf '%f ')
    [[ $entries == "$2 " ]] || fail "it unpacks into other entries than its one folder $2: $entries"
}

step "unpacking $(basename "$win_kit") into an empty folder"
mkdir "$work/win32"
unzip -q "$win_kit" -d "$work/win32"
unpacked "$work/win32" "$win_top"
kit=$work/win32/$win_top
cd "$kit"

# Notepad on a Japanese system reads the readme: a byte order mark, CRLF.
[[ $(head -c 3 readme.txt | od -An -tx1 | tr -d ' ') == efbbbf ]] || fail "readme.txt has no UTF-8 byte order mark"
! grep -q $'[^\r]$\|^$' readme.txt LICENSE || fail "readme.txt or LICENSE has a line that does not end in CRLF"

# The stand-in says what it is where Explorer shows a DLL's details.
strings -e l bin/dvemu.dll | grep -qx "Stand-in engine for testing plugins: never copy it into an engine's folder" ||
    fail "bin/dvemu.dll's version resource does not say that it is a stand-in"

# The readme's commands as they stand: the template built with MinGW GCC
# (as C and as C++) and clang through find_package, and with clang for the
# MSVC target and lld-link; the kit's check and call of the GCC build, in
# bash and as cmd.exe forms under Wine's cmd.
step "the Windows commands of readme.txt"
"$here/run-readme.py" readme.txt "$kit" windows "$root/tools/wine-run" "$wine_build" ||
    fail "a Windows command of readme.txt did not do what it shows"
# The other toolchains' DLLs pass the same check and call.
for plugin in template/build-cxx/plugin.dll template/build-clang/plugin.dll template/plugin.dll \
    template/plugin-cl.dll; do
    prove wine_run bin/vemu-host.exe $plugin
done
kit_tests build-gcc -DCMAKE_TOOLCHAIN_FILE=mingw-i686-gcc.cmake -DCMAKE_BUILD_TYPE=Release

# The C++ example of each MinGW toolchain file: check, its 逆順, and its
# errors as call shows them: raised from C, from C++, and after a C++
# exception caught inside (逆順 of an empty text).
cpp_prove() {
    local run=$1 host=$2 plugin=$3 name argument message output
    step "$host check $plugin (the C++ example)"
    check_passes "$run" "$host" check "$plugin" || fail "$host check $plugin: not every row is a ✓, or it did not exit 0"
    output=$("$run" "$host" call "$plugin" 逆順 あいうabc 2>&1 | tr -d '\r') || fail "$host call $plugin 逆順 failed: $output"
    [[ $output == 'text "cbaういあ" (9 bytes)' ]] || fail "$host call $plugin 逆順 あいうabc printed '$output'"
    while read -r name argument message; do
        output=$("$run" "$host" call "$plugin" "$name" "$argument" 2>&1 </dev/null | tr -d '\r') &&
            fail "$host call $plugin $name $argument exited 0: $output"
        [[ $output == "vemu-host: $name failed: plugin error: $message" ]] ||
            fail "$host call $plugin $name $argument printed '$output', not its plugin error '$message'"
        printf '    %s\n' "$output"
    done <<'EOF'
Cで失敗 1 Cからのエラー
C++で失敗 1 C++からのエラー
逆順 text: 逆にする文字がありません
EOF
}

# With linker and compiler flags of the user's own, which add to the
# toolchain file's rather than replace them.
step "the C++ example with clang and flags of the user's own"
if ! clean cmake -S template-cpp -B "$work/cpp-flags" -DCMAKE_TOOLCHAIN_FILE="$kit/template/mingw-i686-clang.cmake" \
    -DCMAKE_PREFIX_PATH="$kit" -DCMAKE_SHARED_LINKER_FLAGS=-pthread -DCMAKE_CXX_FLAGS=-Wall >"$work/cpp-flags.log" 2>&1 ||
    ! clean cmake --build "$work/cpp-flags" >>"$work/cpp-flags.log" 2>&1; then
    cat "$work/cpp-flags.log"
    fail "building the C++ example with clang and -DCMAKE_SHARED_LINKER_FLAGS=-pthread failed"
fi
for plugin in template-cpp/build-gcc/plugin.dll template-cpp/build-clang/plugin.dll "$work/cpp-flags/plugin.dll"; do
    cpp_prove wine_run bin/vemu-host.exe "$plugin"
done

# A planted fault: the C++ example linked without -static needs MinGW's
# runtime DLLs, and check's imports row names them.
step "the C++ example linked without -static: check's imports row fails"
if ! clean i686-w64-mingw32-gcc -O2 -Iinclude -c template-cpp/raise.c -o "$work/raise.o" ||
    ! clean i686-w64-mingw32-g++ -std=c++17 -O2 -shared -Iinclude template-cpp/plugin.cpp "$work/raise.o" \
        template/plugin.def -Llib -ldvemu -Wl,--enable-stdcall-fixup -o "$work/dynamic.dll"; then
    fail "building the C++ example without -static failed"
fi
output=$(wine_run bin/vemu-host.exe check "$work/dynamic.dll" 2>&1 | tr -d '\r') &&
    fail "check passed the C++ example linked without -static: $output"
[[ $output == *"✗ imports"*"libstdc++-6.dll"* ]] ||
    fail "check of the C++ example without -static did not fail imports naming libstdc++-6.dll: $output"
printf '%s\n' "$output" | grep '^✗' | sed 's/^/    /'

# misuse NAME TOOLCHAIN TEXT CHANGE...: the package's misuse NAME, made by
# running CHANGE in a copy of the template, stops the configuration (with
# TOOLCHAIN, if any) with a line that holds TEXT, which names the fix.
misuse() {
    local name=$1 toolchain=$2 text=$3 output
    shift 3
    step "the package's error for $name"
    rm -rf "$work/misuse" && cp -r "$kit/template" "$work/misuse" && rm -rf "$work/misuse"/build*
    (cd "$work/misuse" && "$@") || fail "making the template's copy with $name failed"
    local options=(-S "$work/misuse" -B "$work/misuse/build" -DCMAKE_PREFIX_PATH="$kit")
    [[ -z $toolchain ]] || options+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
    output=$(clean cmake "${options[@]}" 2>&1) && fail "the template with $name configured without an error"
    [[ $(printf '%s\n' "$output" | tr -s ' \n' '  ') == *"$text"* ]] ||
        fail "the template with $name did not stop with '$text': $output"
}
misuse "no plugin.def" mingw-i686-gcc.cmake "plugin.def is not there: copy the template's plugin.def" \
    rm plugin.def
misuse "a static library" mingw-i686-gcc.cmake \
    "plugin is a STATIC_LIBRARY, but a plugin is a DLL or .so: make it add_library(plugin SHARED ...)" \
    patch --batch --silent -p1 -i "$here/faults/static-library.patch"
misuse "no toolchain file" "" \
    "this is the Windows kit, for a Windows toolchain (-DCMAKE_TOOLCHAIN_FILE=mingw-i686-gcc.cmake" true
misuse "a case name used twice" mingw-i686-gcc.cmake \
    "plugin.tests:$(($(wc -l <"$kit/template/plugin.tests") + 2)): a second case adds (the first is at line $(grep -n '^case adds$' "$kit/template/plugin.tests" | cut -d: -f1))" \
    sh -c 'printf "\ncase adds\ncall 足す 1 1\nexpect integer 2\n" >>plugin.tests'

# dvemu_plugin without DEF takes the package's own .def: a copy of the
# template without plugin.def still exports the four plain names.
step "the template without plugin.def, through the package's vemu_plugin.def"
no_def=$work/no-def
rm -rf "$no_def" && cp -r "$kit/template" "$no_def" && rm -rf "$no_def"/build* "$no_def"/plugin.def
sed -i 's/^dvemu_plugin(plugin DEF plugin.def)$/dvemu_plugin(plugin)/' "$no_def/CMakeLists.txt"
grep -qx 'dvemu_plugin(plugin)' "$no_def/CMakeLists.txt" || fail "the template's CMakeLists.txt has no line dvemu_plugin(plugin DEF plugin.def) to change"
if ! clean cmake -S "$no_def" -B "$no_def/build" -DCMAKE_TOOLCHAIN_FILE=mingw-i686-gcc.cmake -DCMAKE_PREFIX_PATH="$kit" \
    >"$work/no-def.log" 2>&1 || ! clean cmake --build "$no_def/build" >>"$work/no-def.log" 2>&1; then
    cat "$work/no-def.log"
    fail "building the template without plugin.def failed"
fi
prove wine_run bin/vemu-host.exe "$no_def/build/plugin.dll"

# A host of our own from the kit alone: the control API through the MinGW
# import library, loading the release's plugin and calling both functions.
step "a host from the kit's headers and libdvemu.a, calling both functions of vemupointer.dll"
unzip -q -j "$dist/vemupointer-$version-win32.zip" "vemupointer-$version-win32/vemupointer.dll" -d "$kit/bin"
clean i686-w64-mingw32-gcc -std=c99 -Wall -Werror -O2 -I"$kit/include" "$work/host/host_mingw.c" -L"$kit/lib" -ldvemu \
    -o "$kit/bin/kit-host.exe" || fail "building a host from the kit's headers and libdvemu.a failed"
output=$(wine_run bin/kit-host.exe bin/vemupointer.dll 2>&1 | tr -d '\r') ||
    fail "the kit's host failed on vemupointer.dll: $output"
expected=$'imported: kind 0, 2 functions\nkind 0 type 2: 68 65 6c 6c 6f\nkind 0 type 2: 68 65 6c'
[[ $output == "$expected" ]] || fail "the kit's host printed '$output', not '$expected'"

# The same through dvemu.lib: a freestanding host for the MSVC target whose
# exit status says which step went wrong (no C library to print with).
step "a freestanding host from the kit's headers and dvemu.lib (clang, lld-link), calling both functions"
if ! {
    clean clang --target=i686-pc-windows-msvc -ffreestanding -O2 -Wall -Werror -I"$kit/include" \
        -c "$work/host/host_msvc.c" -o "$work/host/host_msvc.obj" &&
        clean lld-link /entry:start /subsystem:console /nodefaultlib /machine:x86 "$work/host/host_msvc.obj" \
            "$kit/lib/dvemu.lib" "/out:$kit/bin/kit-host-msvc.exe"
}; then
    fail "building a host from the kit's headers and dvemu.lib failed"
fi
status=0
wine_run bin/kit-host-msvc.exe || status=$?
((status == 0)) || fail "the kit's host through dvemu.lib failed on vemupointer.dll: exit status $status"
rm "$kit/bin/kit-host.exe" "$kit/bin/kit-host-msvc.exe" "$kit/bin/vemupointer.dll"

step "unpacking $(basename "$linux_kit") into an empty folder"
mkdir "$work/linux"
tar xzf "$linux_kit" -C "$work/linux"
unpacked "$work/linux" "$linux_top"
kit=$work/linux/$linux_top
cd "$kit"
# The readme's commands: the template built natively, checked and called,
# and the same under AddressSanitizer.
step "the Linux commands of readme.txt"
"$here/run-readme.py" readme.txt "$kit" linux "$root/tools/wine-run" "$wine_build" ||
    fail "a Linux command of readme.txt did not do what it shows"
kit_tests build -DCMAKE_BUILD_TYPE=Release

# The Linux kit with a Windows toolchain names the kit to take instead.
misuse "the Linux kit and a Windows toolchain" mingw-i686-gcc.cmake \
    "this is the Linux kit, for native builds; a Windows build takes the Windows kit (vemu-plugin-kit-*-win32.zip)" true

# A host built as the readme says (the engine found through the run path),
# calling the template's 足す.
step "a native host built as readme.txt says, calling the template's function"
# shellcheck disable=SC2016 # the command as the readme shows it, $PWD for the shell that runs it
shown='gcc -Iinclude host.c -Llib -ldvemu -Wl,-rpath,"$PWD/lib" -o host'
command=$(tr -d '\r' <readme.txt | grep -oF "$shown" | sort -u)
[[ -n $command ]] || fail "readme.txt shows no command that builds a native host"
cp "$work/host/host_native.c" host.c
clean bash -c "$command" || fail "readme.txt's '$command' failed"
rm host.c
if ! output=$(native_run ./host 2>&1) || [[ $output != "kind 0: 42" ]]; then
    fail "the host built as readme.txt says printed '$output', not 'kind 0: 42'"
fi
rm host

# As the readme builds it under AddressSanitizer; vemu-host is no ASan
# program, so the runtime is preloaded into it.
asan_build() {
    local source=$1 build=$2 compiler=()
    [[ -z ${3:-} ]] || compiler=("CC=$3")
    if ! clean "${compiler[@]}" cmake -S "$source" -B "$build" -DCMAKE_PREFIX_PATH="$kit" -DCMAKE_BUILD_TYPE=Debug \
        "-DCMAKE_C_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
        "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
        -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined >"$work/asan.log" 2>&1 ||
        ! clean cmake --build "$build" >>"$work/asan.log" 2>&1; then
        cat "$work/asan.log"
        return 1
    fi
}
asan_run() { native_run LD_PRELOAD="$(gcc -print-file-name=libasan.so)" "$@"; }
# The same build of a copy that reads one byte past a heap block must be
# caught by AddressSanitizer.
mkdir "$work/planted"
cp template/plugin.c template/plugin.def template/plugin.tests template/CMakeLists.txt "$work/planted/"
patch --batch --silent -p1 -d "$work/planted" -i "$here/faults/read-past-heap-block.patch" ||
    fail "the planted fault did not go into the copy of plugin.c"
asan_build "$work/planted" "$work/planted/build" || fail "building the planted copy failed"
output=$(asan_run bin/vemu-host call "$work/planted/build/plugin.so" 足す 2 40 2>&1) &&
    fail "the planted read past a heap block was not reported: $output"
[[ $output == *"AddressSanitizer: heap-buffer-overflow"* ]] ||
    fail "the planted fault ended without AddressSanitizer's report: $output"
# So must its cases in ctest, with the runtime preloaded through the
# package's emulator as readme.txt shows.
clean cmake "$work/planted/build" "-DDVEMU_VEMU_HOST_EMULATOR=env;LD_PRELOAD=$(gcc -print-file-name=libasan.so)" \
    >>"$work/asan.log" 2>&1 || fail "configuring the planted copy with the sanitizer's runtime as emulator failed"
output=$(native_run ctest --test-dir "$work/planted/build" --output-on-failure 2>&1) &&
    fail "ctest passed the planted read past a heap block: $output"
[[ $output == *"AddressSanitizer: heap-buffer-overflow"* ]] ||
    fail "ctest of the planted read past a heap block failed without AddressSanitizer's report: $output"

# The C++ example as the readme builds it natively, and under the
# sanitizers with the same line as the template.
cpp_prove native_run bin/vemu-host template-cpp/build/plugin.so
step "the C++ example under AddressSanitizer"
asan_build template-cpp "$work/cpp-asan" || fail "building the C++ example under AddressSanitizer failed"
cpp_prove asan_run bin/vemu-host "$work/cpp-asan/plugin.so"

# Built with clang instead, with the runtime that readme.txt names for it
# (GCC's leaves clang's sanitizer calls unresolved).
step "the template under AddressSanitizer built with clang, as readme.txt says"
query=$(tr -d '\r' <readme.txt | grep -o 'clang -print-file-name=libclang_rt[^)]*' | sort -u)
[[ -n $query ]] || fail "readme.txt names no sanitizer runtime for a build with clang"
asan_build template "$work/clang-asan" clang || fail "building the template with clang under AddressSanitizer failed"
read -ra query <<<"$query"
runtime=$(clean "${query[@]}")
check_passes native_run LD_PRELOAD="$runtime" bin/vemu-host check "$work/clang-asan/plugin.so" ||
    fail "the kit's check of the clang AddressSanitizer build: not every row is a ✓, or it did not exit 0"
if ! output=$(native_run LD_PRELOAD="$runtime" bin/vemu-host call "$work/clang-asan/plugin.so" 足す 2 40 2>&1) ||
    [[ $output != "integer 42" ]]; then
    fail "the clang AddressSanitizer build's call printed '$output', not 'integer 42'"
fi

echo "release-check: kit: passed: the template builds from each kit alone with every toolchain and passes the kit's check"
