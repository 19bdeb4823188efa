#!/usr/bin/env bash
# Makes the plugin writer's kits, as reproducibly as the plugin's zip:
#   dist/vemu-plugin-kit-VERSION-win32.zip         include/, lib/ (libdvemu.a,
#       dvemu.lib, dvemu.def, the CMake package), bin/ (vemu-host.exe and the
#       stand-in dvemu.dll), template/, readme.txt, LICENSE
#   dist/vemu-plugin-kit-VERSION-linux-x86_64.tar.gz   the same for building
#       and checking a plugin natively: bin/vemu-host, lib/ the stand-in
#       engine as a shared library and the CMake package
# Each holds one folder named as the archive is, without its extension
# (vemu-plugin-kit-VERSION-win32, vemu-plugin-kit-VERSION-linux-x86_64),
# with the files that tools/kit/manifest.txt lists for it. Every time in them is
# SOURCE_DATE_EPOCH's, entries are sorted with fixed modes, and the programs
# carry no link time and no build path.
#   tools/kit/make-kits.sh VERSION   (run by tools/release.sh at the root,
#                                     with SOURCE_DATE_EPOCH set)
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
artifact() { tools/kit/artifact.py "$1" "$2"; }

windows=build/release-kit-windows
native=build/release-kit-native
step "building the stand-in engine and vemu-host for the kits ($windows, $native)"
kit_build $windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
    "-DCMAKE_EXE_LINKER_FLAGS=-s -Wl,--no-insert-timestamp" "-DCMAKE_SHARED_LINKER_FLAGS=-s -Wl,--no-insert-timestamp"
# vemu-host finds the engine in the kit's lib/, wherever the kit is.
# shellcheck disable=SC2016 # $ORIGIN is the loader's, not the shell's
kit_build $native -DCMAKE_EXE_LINKER_FLAGS=-s -DCMAKE_SHARED_LINKER_FLAGS=-s \
    -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON '-DCMAKE_INSTALL_RPATH=$ORIGIN/../lib'
engine_dll=$(artifact $windows dvemu)
host_exe=$(artifact $windows vemu-host)
engine_so=$(artifact $native dvemu)
host_native=$(artifact $native vemu-host)
native_engine=$(basename "$engine_so")

# The import libraries, both from one .def that the built DLL's exports
# and the headers confirm.
implib=build/release-kit-lib
rm -rf $implib
mkdir -p $implib
i686-w64-mingw32-objdump -p "$engine_dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    awk '/^\t\[ *[0-9]+\] / {print $NF}' >$implib/exports.txt
tools/kit/make-import-def.py $implib/exports.txt src/dvemu.def include/dvemu_control.h $implib/dvemu.def ||
    fail "the engine's exports and its headers disagree"
(cd $implib && i686-w64-mingw32-dlltool -k --deterministic-libraries -d dvemu.def -l libdvemu.a) ||
    fail "dlltool failed"
(cd $implib && llvm-dlltool-14 -m i386 -k -d dvemu.def -l dvemu.lib) || fail "llvm-dlltool failed"

substitute=(-e "s/@VERSION@/$version/g" -e "s/@VERSION_MAJOR@/${version%%.*}/g"
    -e "s/@NATIVE_ENGINE@/$native_engine/g")
manifest=tools/kit/manifest.txt
# Stages KIT (win32 or linux) into STAGE/TOP as tools/kit/manifest.txt
# lists it: every file made as its line says, with fixed modes and times.
stage_kit() {
    local kit=$1 stage=$2 top=$3 which path from how engine host target
    if [[ $kit == win32 ]]; then engine=$engine_dll host=$host_exe; else engine=$engine_so host=$host_native; fi
    rm -rf "$stage"
    mkdir -p "$stage/$top"
    local programs=()
    while read -r which path from how; do
        [[ -z $which || $which == "#"* ]] && continue
        [[ $which == both || $which == "$kit" ]] || continue
        path=${path//@NATIVE_ENGINE@/$native_engine}
        case $from in
        @engine) from=$engine ;;
        @host) from=$host ;;
        @implib/*) from=$implib/${from#@implib/} ;;
        esac
        [[ -f $from ]] || fail "$manifest: $path is made from $from, which is not there"
        target=$stage/$top/$path
        mkdir -p "$(dirname "$target")"
        case $how:$kit in
        copy:* | text:linux) cp "$from" "$target" ;;
        program:*) cp "$from" "$target" && programs+=("$path") ;;
        configure:* | readme:linux) sed "${substitute[@]}" "$from" >"$target" ;;
        text:win32) sed -e 's/$/\r/' "$from" >"$target" ;;
        readme:win32) {
            printf '\xEF\xBB\xBF'
            sed "${substitute[@]}" -e 's/$/\r/' "$from"
        } >"$target" ;;
        *) fail "$manifest: $path: no way to make it '$how'" ;;
        esac
    done <"$manifest"
    find "$stage" -type d -exec chmod 0755 {} +
    find "$stage" -type f -exec chmod 0644 {} +
    for path in "${programs[@]}"; do chmod 0755 "$stage/$top/$path"; done
    find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

mkdir -p dist
step "staging the Windows kit"
stage=build/release-kit-stage/win32
top=vemu-plugin-kit-$version-win32
stage_kit win32 "$stage" "$top"
name=$top.zip
step "packing dist/$name"
rm -f "dist/$name.tmp"
(cd "$stage" && find "$top" -type f | LC_ALL=C sort | TZ=UTC zip -X -D -q -9 "$root/dist/$name.tmp" -@) ||
    fail "zip failed"
mv "dist/$name.tmp" "dist/$name"

step "staging the Linux kit"
stage=build/release-kit-stage/linux
top=vemu-plugin-kit-$version-linux-x86_64
stage_kit linux "$stage" "$top"
name=$top.tar.gz
step "packing dist/$name"
rm -f "dist/$name.tmp"
(cd "$stage" && LC_ALL=C tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" -cf - "$top" | gzip -9 -n >"$root/dist/$name.tmp") || fail "tar failed"
mv "dist/$name.tmp" "dist/$name"
