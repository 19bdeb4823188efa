#!/usr/bin/env bash
# Runs every test: the native suite, then the 32-bit Windows suite against
# the real DLL under Wine, then the native suite again under AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer, the thread test under
# ThreadSanitizer, and each fuzz target for 30 s.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc)

# Each ctest run's counts, summed into one closing line.
passed=0
failed=0
count() {
    local log
    log=$(mktemp)
    "$@" 2>&1 | tee "$log"
    local total bad
    total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
    bad=$(sed -n 's/.*, \([0-9]*\) tests failed out of .*/\1/p' "$log" | tail -n 1)
    rm -f "$log"
    passed=$((passed + ${total:-0} - ${bad:-0}))
    failed=$((failed + ${bad:-0}))
}

cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
count ctest --preset native -j "$jobs"

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
tools/wine-prefix.sh start build/windows
trap 'tools/wine-prefix.sh stop build/windows' EXIT
count ctest --preset windows -j "$jobs"
tools/wine-prefix.sh stop build/windows
trap - EXIT

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
count ctest --preset sanitize -j "$jobs"

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
# GCC 12's ThreadSanitizer fails to map its shadow memory on kernels with
# more address randomisation than it knows; without randomisation it never
# does.
norandom=()
setarch "$(uname -m)" -R true 2>/dev/null && norandom=(setarch "$(uname -m)" -R)
count "${norandom[@]}" ctest --preset tsan

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
fuzz/run.sh build/fuzz 30
passed=$((passed + 4))  # the fuzz targets: run.sh fails on any finding

echo "all suites: $passed passed, $failed failed"
