#!/usr/bin/env bash
# Makes the plugin writer's kits, as reproducibly as the plugin's zip:
#   dist/vemu-plugin-kit-VERSION-win32.zip         include/, lib/ (libdvemu.a,
#       dvemu.lib, dvemu.def, the CMake package), bin/ (vemu-host.exe and the
#       stand-in dvemu.dll), template/, readme.txt, LICENSE
#   dist/vemu-plugin-kit-VERSION-linux-x86_64.tar.gz   the same for building
#       and checking a plugin natively: bin/vemu-host, lib/ the stand-in
#       engine as a shared library and the CMake package
# Both hold one folder, vemu-plugin-kit-VERSION. Every time in them is
# SOURCE_DATE_EPOCH's, entries are sorted with fixed modes, and the programs
# carry no link time and no build path.
#   kit/make-kits.sh VERSION     (run by tools/release.sh at the root, with
#                                 SOURCE_DATE_EPOCH set)
# Exit status: 0 done; 1 a step failed, named on the last line (the builds'
# output is in build/release-kit.log).
set -euo pipefail
version=$1
root=$(pwd)
: "${SOURCE_DATE_EPOCH:?}"

fail() {
    echo "release: $*" >&2
    exit 1
}
step() { echo "release: $*"; }

for tool in i686-w64-mingw32-dlltool i686-w64-mingw32-objdump llvm-dlltool-14 tar gzip python3; do
    command -v $tool >/dev/null || fail "$tool is missing"
done
log=build/release-kit.log
mkdir -p build
: >$log

# Release builds of the engine and vemu-host, apart from the plugin's
# build/release so that its DLL stays as it is. The CMake file API says
# what each target's file is called.
kit_build() {
    local dir=$1
    shift
    mkdir -p "$dir/.cmake/api/v1/query"
    : >"$dir/.cmake/api/v1/query/codemodel-v2"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVEMU_BUILD_TESTS=OFF \
        "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=$root/$dir/= -ffile-prefix-map=$root/=" "$@" >>$log 2>&1 ||
        fail "configuring $dir failed; see $log"
    cmake --build "$dir" --target dvemu vemu-host -j 8 >>$log 2>&1 || fail "building $dir failed; see $log"
}
# The path of TARGET's file in build folder DIR.
artifact() {
    python3 - "$1" "$2" <<'EOF'
import glob, json, os, sys
build, name = sys.argv[1:]
reply = os.path.join(build, ".cmake/api/v1/reply")
index = json.load(open(sorted(glob.glob(os.path.join(reply, "index-*.json")))[-1]))
model = json.load(open(os.path.join(reply, index["reply"]["codemodel-v2"]["jsonFile"])))
target = next(t for t in model["configurations"][0]["targets"] if t["name"] == name)
print(os.path.join(build, json.load(open(os.path.join(reply, target["jsonFile"])))["artifacts"][0]["path"]))
EOF
}

windows=build/release-kit-windows
native=build/release-kit-native
step "building the stand-in engine and vemu-host for the kits ($windows, $native)"
kit_build $windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
    "-DCMAKE_EXE_LINKER_FLAGS=-s -Wl,--no-insert-timestamp" "-DCMAKE_SHARED_LINKER_FLAGS=-s -Wl,--no-insert-timestamp"
# vemu-host finds the engine in the kit's lib/, wherever the kit is.
kit_build $native -DCMAKE_EXE_LINKER_FLAGS=-s -DCMAKE_SHARED_LINKER_FLAGS=-s \
    -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON '-DCMAKE_INSTALL_RPATH=$ORIGIN/../lib'
engine_dll=$(artifact $windows dvemu)
host_exe=$(artifact $windows vemu-host)
engine_so=$(artifact $native dvemu)
host=$(artifact $native vemu-host)
native_engine=$(basename "$engine_so")

# The import libraries, both from one .def that the built DLL's exports
# and the headers confirm.
implib=build/release-kit-lib
rm -rf $implib
mkdir -p $implib
i686-w64-mingw32-objdump -p "$engine_dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    awk '/\[/ && NF == 3 {print $3}' >$implib/exports.txt
kit/make-import-def.py $implib/exports.txt src/dvemu.def include/dvemu_control.h $implib/dvemu.def ||
    fail "the engine's exports and its headers disagree"
(cd $implib && i686-w64-mingw32-dlltool -k --deterministic-libraries -d dvemu.def -l libdvemu.a) ||
    fail "dlltool failed"
(cd $implib && llvm-dlltool-14 -m i386 -k -d dvemu.def -l dvemu.lib) || fail "llvm-dlltool failed"

top=vemu-plugin-kit-$version
# Stages the files that both kits hold into STAGE/top; LINE_END is "crlf"
# for the Windows kit's texts.
stage_common() {
    local kit=$1/$top line_end=$2
    rm -rf "$1"
    mkdir -p "$kit/include" "$kit/lib/cmake/dvemu" "$kit/bin" "$kit/template"
    cp include/dvemu_engine.h include/vemu_plugin.h include/vemu_plugin_error.h include/dvemu_control.h include/dvemu_control.hpp "$kit/include/"
    local substitute=(-e "s/@VERSION@/$version/g" -e "s/@VERSION_MAJOR@/${version%%.*}/g"
        -e "s/@NATIVE_ENGINE@/$native_engine/g")
    sed "${substitute[@]}" kit/cmake/dvemuConfig.cmake.in >"$kit/lib/cmake/dvemu/dvemuConfig.cmake"
    sed "${substitute[@]}" kit/cmake/dvemuConfigVersion.cmake.in >"$kit/lib/cmake/dvemu/dvemuConfigVersion.cmake"
    cp kit/template/plugin.def "$kit/lib/cmake/dvemu/vemu_plugin.def"
    cp kit/template/plugin.c kit/template/plugin.def kit/template/CMakeLists.txt kit/template/mingw-i686-gcc.cmake \
        kit/template/mingw-i686-clang.cmake "$kit/template/"
    # Notepad on a Japanese system reads UTF-8 only with a byte order mark.
    if [[ $line_end == crlf ]]; then
        {
            printf '\xEF\xBB\xBF'
            sed "${substitute[@]}" -e 's/$/\r/' kit/readme.txt
        } >"$kit/readme.txt"
        sed -e 's/$/\r/' LICENSE >"$kit/LICENSE"
    else
        sed "${substitute[@]}" kit/readme.txt >"$kit/readme.txt"
        cp LICENSE "$kit/LICENSE"
    fi
}
# Fixed modes and times for everything under STAGE; the files named after
# it are programs (0755).
settle() {
    local stage=$1
    shift
    find "$stage" -type d -exec chmod 0755 {} +
    find "$stage" -type f -exec chmod 0644 {} +
    local program
    for program in "$@"; do chmod 0755 "$stage/$top/$program"; done
    find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

step "staging the Windows kit"
stage=build/release-kit-stage/win32
stage_common $stage crlf
cp "$host_exe" "$engine_dll" $stage/$top/bin/
cp $implib/libdvemu.a $implib/dvemu.lib $implib/dvemu.def $stage/$top/lib/
settle $stage
name=$top-win32.zip
step "packing dist/$name"
mkdir -p dist
rm -f dist/$name.tmp
(cd $stage && find $top -type f | LC_ALL=C sort | TZ=UTC zip -X -D -q -9 "$root/dist/$name.tmp" -@) ||
    fail "zip failed"
mv dist/$name.tmp dist/$name

step "staging the Linux kit"
stage=build/release-kit-stage/linux
stage_common $stage lf
cp "$host" $stage/$top/bin/
cp "$engine_so" $stage/$top/lib/
settle $stage bin/vemu-host "lib/$native_engine"
name=$top-linux-x86_64.tar.gz
step "packing dist/$name"
rm -f dist/$name.tmp
(cd $stage && LC_ALL=C tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" -cf - $top | gzip -9 -n >"$root/dist/$name.tmp") || fail "tar failed"
mv dist/$name.tmp dist/$name
