#!/usr/bin/env bash
# Runs every test: the native suite; the 32-bit Windows suite under Wine
# against the real DLL from each MinGW toolchain (the GCC build's programs
# judge the clang and lld DLL too) and a comparison of the two DLLs' export
# and import tables; the native suite again under AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer; the thread test under
# ThreadSanitizer; the plugin's own instructions per call against their
# targets (x86-64, under callgrind; the 32-bit DLL's are a test of the
# Windows suites); each fuzz target for 30 s; and the release, made twice
# from two trees and compared, then tested as shipped; and every example
# of README.md, docs/usage.md and engine/README.md, run in the native and
# Windows builds and compared with its page.
#
# Every suite runs, even after an earlier one has failed. The closing lines
# count what passed and what failed in each suite and in all of them; a
# suite that does not build or does not get to its tests counts as one
# failure. Exit status: 0 when nothing failed, 1 otherwise.
set -uo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh || { echo "test.sh: set-up failed" >&2; exit 1; }
jobs=$(nproc)

total_passed=0
total_failed=0
summary=()
passed=0
failed=0
counted=0

# Called by a suite's counting step.
counts() {
    passed=$1 failed=$2 counted=1
}

# suite NAME COMMAND...: runs COMMAND (configure, build, test and count),
# then adds its counts to the totals.
suite() {
    local name=$1
    shift
    passed=0 failed=0 counted=0
    echo "== $name"
    "$@"
    local status=$?
    # A step that failed without a count of its own is one failure; a
    # failing status never passes for a clean count.
    ((counted)) || failed=1
    ((status == 0 || failed > 0)) || failed=1
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    summary+=("$(printf '%-10s %5d passed, %d failed' "$name" "$passed" "$failed")")
    ((failed == 0)) || echo "== $name: $failed failed"
}

build() {
    cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"
}

# Runs a ctest command and counts by its summary line, "…, N tests failed
# out of M".
count_ctest() {
    local log status total bad
    log=$(mktemp)
    "$@" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
    bad=$(sed -n 's/.*, \([0-9]*\) tests failed out of .*/\1/p' "$log" | tail -n 1)
    rm -f "$log"
    [[ -n $total && -n $bad ]] && counts $((total - bad)) "$bad"
    return "$status"
}

# Counts fuzz/run.sh's line for each target: "… no finding" or "FINDING".
count_fuzz() {
    local log status
    log=$(mktemp)
    fuzz/run.sh "$@" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    counts "$(grep -c '^fuzz .*, no finding$' "$log")" "$(grep -c '^fuzz .*: FINDING$' "$log")"
    rm -f "$log"
    return "$status"
}

# The Windows suites: the build's Wine server runs for the tests only.
windows_suite() {
    local preset=$1 status
    build "$preset" || return
    tools/wine-run --start "build/$preset" || return
    count_ctest ctest --preset "$preset" -j "$jobs"
    status=$?
    tools/wine-run --stop "build/$preset"
    return "$status"
}
# The DLL from clang and lld, judged by the GCC build's programs: every test
# that loads the plugin (label "plugin", the instruction counts included)
# against the DLL that VEMU_PLUGIN names, then vemu-host's check of it.
clang_suite() {
    local dll=build/windows-clang/bin/vemupointer.dll status
    build windows-clang && build windows || return
    tools/wine-run --start build/windows || return
    VEMU_PLUGIN=$PWD/$dll count_ctest ctest --preset windows -j "$jobs" -L '^plugin$'
    status=$?
    if tools/wine-run build/windows build/windows/bin/vemu-host.exe check "$dll"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1)) status=1
    fi
    tools/wine-run --stop build/windows
    return "$status"
}
trap 'for b in build/windows*/; do [[ -f $b/CMakeCache.txt ]] && tools/wine-run --stop "$b"; done' EXIT

# GCC 12's ThreadSanitizer fails to map its shadow memory on kernels with
# more address randomisation than it knows; without randomisation it never
# does.
norandom=()
setarch "$(uname -m)" -R true 2>/dev/null && norandom=(setarch "$(uname -m)" -R)

# A check script is one test: it passes or fails as a whole.
script_suite() {
    "$@"
    local status=$?
    if ((status == 0)); then counts 1 0; else counts 0 1; fi
    return "$status"
}

native_suite() { build "$1" && count_ctest ctest --preset "$1" -j "$jobs"; }
tsan_suite() { build tsan && count_ctest "${norandom[@]}" ctest --preset tsan; }
bench_suite() { build bench && script_suite bench/callgrind.sh --check build/bench; }
fuzz_suite() { build fuzz && count_fuzz build/fuzz 30; }

# Each example of the pages is one test; they run in the builds of the
# native and windows suites, as after tools/demo.sh.
docs_suite() {
    local log status
    tools/wine-run --start build/windows || return
    log=$(mktemp)
    /usr/bin/python3 tools/docs-test.py --show 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    tools/wine-run --stop build/windows
    counts "$(sed -n 's/^docs: \([0-9]*\) passed, .*/\1/p' "$log")" \
        "$(sed -n 's/^docs: .*, \([0-9]*\) failed$/\1/p' "$log")"
    rm -f "$log"
    return "$status"
}

suite native native_suite native
suite windows windows_suite windows
suite clang clang_suite
suite tables script_suite tools/compare-dll-tables.sh build/windows build/windows-clang
suite sanitize native_suite sanitize
suite tsan tsan_suite
suite bench bench_suite
suite fuzz fuzz_suite
suite release script_suite tools/release-check.sh
suite docs docs_suite

echo
printf '%s\n' "${summary[@]}"
echo "all suites: $total_passed passed, $total_failed failed"
((total_failed == 0))
