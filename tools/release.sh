#!/usr/bin/env bash
# Makes the release: dist/vemupointer-VERSION-win32.zip with the Release DLL,
# the script writers' readme and the licence in one folder,
# vemupointer-VERSION-win32, so that it unpacks beside other files (a kit's
# readme.txt, say) without overwriting them; the plugin writer's kits
# dist/vemu-plugin-kit-VERSION-win32.zip and -linux-x86_64.tar.gz
# (tools/kit/make-kits.sh); and dist/SHA256SUMS over all three. VERSION is
# the CMake project version. One commit gives the same bytes wherever and
# whenever it is built: every time in the package is the last commit's
# (or SOURCE_DATE_EPOCH's), entries are in a fixed order with fixed modes,
# and the DLL carries no link time and no build path.
#   tools/release.sh          (--help prints this comment)
# Exit status: 0 done; 1 a step failed, named on the last line (the build's
# output is in build/release/release.log and build/release-kit.log); 2 an
# argument other than --help.
set -euo pipefail
case ${1:-} in
"") ;;
-h | --help)
    sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"
    exit 0
    ;;
*)
    echo "usage: tools/release.sh (it takes no arguments; --help says what it does)" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/.."
root=$(pwd)

fail() {
    echo "release: $*" >&2
    exit 1
}
step() { echo "release: $*"; }

step "set-up"
tools/setup.sh
for tool in zip sha256sum; do
    command -v $tool >/dev/null || fail "$tool is missing"
done

if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) || fail "no commit to date the package by; set SOURCE_DATE_EPOCH"
fi
export SOURCE_DATE_EPOCH
if [[ -n $(git status --porcelain 2>/dev/null) ]]; then
    echo "release: warning: the working tree has uncommitted changes; the package holds them" >&2
fi

build=build/release
log=$build/release.log
mkdir -p $build
: >$log
step "configuring $build (32-bit Windows, Release, no tests)"
cmake -S . -B $build -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
    -DVEMU_BUILD_TESTS=OFF >>$log 2>&1 || fail "configuring $build failed; see $log"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' $build/CMakeCache.txt)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no project version in $build/CMakeCache.txt"

step "building vemupointer.dll $version"
cmake --build $build --target vemupointer -j "$(nproc)" >>$log 2>&1 || fail "building failed; see $log"
dll=$build/bin/vemupointer.dll
size=$(stat -c %s $dll)
((size < 65536)) || fail "vemupointer.dll is $size bytes, not under 64 KiB"

# Notepad on a Japanese system reads UTF-8 only with a byte order mark, and
# older ones need CRLF line ends.
top=vemupointer-$version-win32
step "staging $top/: vemupointer.dll, readme.txt, LICENSE"
stage=$build/package
rm -rf $stage
mkdir -p "$stage/$top"
cp $dll "$stage/$top/vemupointer.dll"
{
    printf '\xEF\xBB\xBF'
    sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' docs/readme.txt
} >"$stage/$top/readme.txt"
sed -e 's/$/\r/' LICENSE >"$stage/$top/LICENSE"
entries=("$top/vemupointer.dll" "$top/readme.txt" "$top/LICENSE")
chmod 0644 "${entries[@]/#/$stage/}"
touch -d "@$SOURCE_DATE_EPOCH" "${entries[@]/#/$stage/}"

# A zip stores local times: UTC makes them the same in every time zone. -X
# leaves out the owner and the extra time stamps, -D the folder's entry.
name=vemupointer-$version-win32.zip
step "packing dist/$name"
mkdir -p dist
rm -f "dist/$name.tmp"
(cd $stage && TZ=UTC zip -X -D -q -9 "$root/dist/$name.tmp" "${entries[@]}") || fail "zip failed"
mv "dist/$name.tmp" "dist/$name"

# The plugin writer's kits, one for Windows and one for Linux.
tools/kit/make-kits.sh "$version"
kits=("vemu-plugin-kit-$version-win32.zip" "vemu-plugin-kit-$version-linux-x86_64.tar.gz")
(cd dist && sha256sum "$name" "${kits[@]}" >SHA256SUMS)

for file in "$name" "${kits[@]}"; do
    echo "release: wrote dist/$file ($(stat -c %s "dist/$file") bytes)"
done
echo "release: wrote dist/SHA256SUMS"
