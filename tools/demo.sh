#!/usr/bin/env bash
# Builds everything, natively and as 32-bit Windows binaries, and runs a
# short demo through vemu-host: natively, then with the real DLL under Wine.
#   tools/demo.sh
# VEMU_BUILD_PREFIX=build/mine puts the builds in build/mine-native and
# build/mine-windows instead of the presets' build/native and build/windows.
# Exit status: 0 when everything built (a demo call may still show its own
# exit status), 1 when set-up or a build failed.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc)
native=${VEMU_BUILD_PREFIX:+$VEMU_BUILD_PREFIX-native}
windows=${VEMU_BUILD_PREFIX:+$VEMU_BUILD_PREFIX-windows}
native=${native:-build/native}
windows=${windows:-build/windows}

# Configures and builds a preset into a folder, a line for each step and for
# each quarter of the build; the output goes to a log in the folder, whose
# end a failed step shows.
build() {
    local preset=$1 dir=$2 log=$2/demo-build.log
    mkdir -p "$dir"
    echo "demo: configuring $dir ($preset)"
    if ! cmake --preset "$preset" -B "$dir" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "demo: configuring $dir failed (log: $log)" >&2
        exit 1
    fi
    echo "demo: building $dir"
    if ! cmake --build "$dir" -j "$jobs" 2>&1 | tee -a "$log" | awk '
        match($0, /^\[ *[0-9]+%\]/) {
            done = substr($0, 2, RLENGTH - 3) + 0
            if (int(done / 25) > quarters) { quarters = int(done / 25); print "demo:   " done "%"; fflush() }
        }'; then
        tail -n 40 "$log" >&2
        echo "demo: building $dir failed (log: $log)" >&2
        exit 1
    fi
    echo "demo: built $(grep -c '^\[ *[0-9]*%\] Built target ' "$log") targets (log: $log)"
}

build native "$native"
build windows "$windows"

# Shows each command as a user types it from the project's folder, then
# runs it.
run() {
    echo "\$ ${host[*]} $*"
    "${host[@]}" "$@" || echo "(exit status $?)"
}

demo() {
    local plugin=$1
    run check "$plugin"
    run info "$plugin"
    run list "$plugin"
    run call "$plugin" ポインタデータ取得 @text:こんにちは 文字列
    run call "$plugin" ポインタデータ取得 @hex:2a000000 整数
    run call "$plugin" ポインタバイナリ取得 @hex:deadbeef 4
}

echo
echo "== native"
host=("$native/bin/vemu-host")
demo "$native/bin/vemupointer.so"

echo
echo "== 32-bit Windows under Wine"
tools/wine-run --start "$windows"
trap 'tools/wine-run --stop "$windows"' EXIT
host=(tools/wine-run "$windows" "$windows/bin/vemu-host.exe")
demo "$windows/bin/vemupointer.dll"
