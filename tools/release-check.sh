#!/usr/bin/env bash
# Proves the release. Makes it twice, from two clones of HEAD at different
# paths, one after the other, the second in another time zone and umask, and
# requires the two dist folders to be byte for byte the same and SHA256SUMS
# to check. Then tests the package as shipped: unpacks the zip into an empty
# folder (where it must be one folder, vemupointer-VERSION-win32), adds the
# stand-in engine and the Windows test programs of build/windows beside the
# DLL, and runs under Wine the contract tests, the version resource test, a
# vemu-host call of each script function and vemu-host check. Last,
# tools/kit/check-kits.sh builds and checks the template from each plugin
# writer's kit alone.
#   tools/release-check.sh    (--help prints this comment)
# Exit status: 0 passed; 1 a step or a check failed, named on the last line;
# 2 an argument other than --help.
set -euo pipefail
case ${1:-} in
"") ;;
-h | --help)
    sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"
    exit 0
    ;;
*)
    echo "usage: tools/release-check.sh (it takes no arguments; --help says what it does)" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/.."
root=$(pwd)

fail() {
    echo "release-check: $*" >&2
    exit 1
}
step() { echo "release-check: $*"; }

tools/setup.sh
for tool in git zip unzip sha256sum; do
    command -v $tool >/dev/null || fail "$tool is missing"
done
commit=$(git rev-parse HEAD) || fail "not a git checkout"
if [[ -n $(git status --porcelain) ]]; then
    echo "release-check: warning: checking commit ${commit:0:12}; uncommitted changes are not in it" >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vemupointer-release.XXXXXX")
wine_started=no
cleanup() {
    [[ $wine_started == no ]] || tools/wine-run --stop build/windows
    rm -rf "$work"
}
trap cleanup EXIT

# The same commit at two paths of different depth and length.
first=$work/a/vemupointer
second=$work/second-copy/of/the/tree
for tree in "$first" "$second"; do
    step "cloning ${commit:0:12} into $tree"
    git clone -q --no-checkout "$root" "$tree" || fail "cloning into $tree failed"
    git -C "$tree" checkout -q "$commit" || fail "checking out ${commit:0:12} in $tree failed"
done
step "release in the first tree"
"$first/tools/release.sh" || fail "tools/release.sh failed in $first"
step "release in the second tree (TZ=Asia/Tokyo, umask 077)"
(umask 077 && TZ=Asia/Tokyo "$second/tools/release.sh") || fail "tools/release.sh failed in $second"

step "comparing the two dist folders"
diff -r "$first/dist" "$second/dist" || fail "the two releases differ"
(cd "$first/dist" && sha256sum --quiet -c SHA256SUMS) || fail "sha256sum -c failed in dist"
zips=("$first"/dist/vemupointer-*-win32.zip)
[[ ${#zips[@]} -eq 1 && -f ${zips[0]} ]] || fail "dist holds no single vemupointer-*-win32.zip"
zip=${zips[0]}
top=$(basename "$zip" .zip)
entries=$(unzip -Z1 "$zip" | tr '\n' ' ')
[[ $entries == "$top/vemupointer.dll $top/readme.txt $top/LICENSE " ]] || fail "the zip holds: $entries"
readme=$(unzip -p "$zip" "$top/readme.txt" | head -c 3 | od -An -tx1 | tr -d ' ')
[[ $readme == efbbbf ]] || fail "readme.txt does not begin with a UTF-8 byte order mark"
if unzip -p "$zip" "$top/readme.txt" "$top/LICENSE" | grep -q $'[^\r]$\|^$'; then
    fail "readme.txt or LICENSE has a line that does not end in CRLF"
fi

step "building the Windows test programs in build/windows"
cmake --preset windows >/dev/null || fail "configuring build/windows failed"
cmake --build --preset windows -j "$(nproc)" --target win32_test version_test vemu-host >/dev/null ||
    fail "building the Windows test programs failed"

# The package alone, with only the stand-in engine and the test programs
# beside it: the programs load vemupointer.dll by name from their folder.
# Unpacked into an empty folder, it is one folder of its own.
mkdir "$work/package"
unzip -q "$zip" -d "$work/package"
unpacked=$(find "$work/package" -mindepth 1 -maxdepth 1 -printf '%f ')
[[ $unpacked == "$top " ]] || fail "the zip unpacks into other entries than its one folder $top: $unpacked"
package=$work/package/$top
bin=build/windows/bin
cp $bin/dvemu.dll $bin/win32_test.exe $bin/version_test.exe $bin/vemu-host.exe "$package/"

wine_started=yes
tools/wine-run --start build/windows
wine_run() {
    (cd "$package" && "$root/tools/wine-run" "$root/build/windows" "$@")
}
# The test programs load the plugin that VEMU_PLUGIN names, here the
# unpacked one; that they do is shown by a name that is not there.
probe=$(VEMU_PLUGIN=not-in-the-package.dll wine_run version_test.exe \
    --gtest_filter=VersionResource.FixedVersionIsTheProjectVersion 2>&1 || true)
[[ $probe == *"cannot load not-in-the-package.dll"* ]] ||
    fail "version_test.exe did not load the DLL that VEMU_PLUGIN names: it would not test the package"
for program in win32_test version_test; do
    step "$program.exe against the unpacked DLL"
    VEMU_PLUGIN=vemupointer.dll wine_run $program.exe --gtest_brief=1 || fail "$program.exe failed against the unpacked DLL"
done

# Each script function once, its arguments and its output.
calls=(
    $'ポインタデータ取得 @text:ポインタ 文字列\ttext "ポインタ" (8 bytes)'
    $'ポインタデータ取得 @hex:feffffff 整数\tinteger -2'
    $'ポインタバイナリ取得 @hex:0102030405 3\tbytes 01 02 03 (3 bytes)'
)
for call in "${calls[@]}"; do
    arguments=${call%%$'\t'*}
    expected=${call#*$'\t'}
    step "vemu-host.exe call vemupointer.dll $arguments"
    # shellcheck disable=SC2086  # the arguments are words
    output=$(wine_run vemu-host.exe call vemupointer.dll $arguments | tr -d '\r') ||
        fail "vemu-host.exe call vemupointer.dll $arguments failed"
    [[ $output == "$expected" ]] || fail "vemu-host.exe call vemupointer.dll $arguments printed '$output', not '$expected'"
done

# The unpacked DLL passes every check that any plugin of this interface
# must pass.
step "vemu-host.exe check vemupointer.dll"
wine_run vemu-host.exe check vemupointer.dll || fail "vemu-host.exe check vemupointer.dll failed on the unpacked DLL"

# The plugin writer's kits, unpacked and used as a plugin writer would.
step "the plugin writer's kits"
"$first/tools/kit/check-kits.sh" "$first/dist" build/windows || fail "the plugin writer's kits failed"

echo "release-check: passed: the plugin's zip and the two kits are the same from two trees, their checksums hold, and they pass as shipped"
