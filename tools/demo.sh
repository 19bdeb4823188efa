#!/usr/bin/env bash
# Builds everything, natively and as 32-bit Windows binaries, and runs a
# short demo through vemu-host: natively, then with the real DLL under Wine.
#   tools/demo.sh
# VEMU_BUILD_PREFIX=build/mine puts the builds in build/mine-native and
# build/mine-windows instead of the presets' build/native and build/windows.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc)
native=${VEMU_BUILD_PREFIX:+$VEMU_BUILD_PREFIX-native}
windows=${VEMU_BUILD_PREFIX:+$VEMU_BUILD_PREFIX-windows}
native=${native:-build/native}
windows=${windows:-build/windows}

cmake --preset native -B "$native" >/dev/null
cmake --build "$native" -j "$jobs" >/dev/null
cmake --preset windows -B "$windows" >/dev/null
cmake --build "$windows" -j "$jobs" >/dev/null

# Shows each command as a user types it, then runs it with "${host[@]}".
run() {
    echo "\$ vemu-host $*"
    "${host[@]}" "$@" || echo "(exit status $?)"
}

demo() {
    local plugin=$1
    run info "$plugin"
    run list "$plugin"
    run call "$plugin" ポインタデータ取得 @text:こんにちは 文字列
    run call "$plugin" ポインタデータ取得 @hex:2a000000 整数
    run call "$plugin" ポインタバイナリ取得 @hex:deadbeef 4
}

echo "== native: $native/bin/vemu-host"
(cd "$native/bin" && host=(./vemu-host) && demo "$PWD/vemupointer.so")

echo
echo "== 32-bit Windows under Wine: $windows/bin/vemu-host.exe with vemupointer.dll"
tools/wine-prefix.sh start "$windows"
trap 'tools/wine-prefix.sh stop "$windows"' EXIT
export WINEPREFIX=$(cd "$windows" && pwd)/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= LC_ALL=C.UTF-8
(cd "$windows/bin" && host=(wine vemu-host.exe) && demo vemupointer.dll)
