#!/usr/bin/env bash
# Runs every test: the sources against .clang-format and shellcheck
# (tools/lint.sh); the native suite; the 32-bit Windows suite under Wine
# against the real DLL from each MinGW toolchain (the GCC build's programs
# judge the clang and lld DLL too) and a comparison of the two DLLs' export
# and import tables; the native suite again under AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer; the thread test under
# ThreadSanitizer; the plugin's own instructions per call against their
# targets (x86-64, under callgrind; the 32-bit DLL's are a test of the
# Windows suites); each fuzz target for 30 s; and the release, made twice
# from two trees and compared, then tested as shipped; and every example
# of README.md, docs/usage.md, engine/README.md and the pages of docs/, run
# in the native and Windows builds and compared with its page.
#
# Every suite runs, even after an earlier one has failed; each one's whole
# output is also kept in build/test-logs/SUITE.log. The closing lines count
# what passed and what failed in each suite and in all of them, then name
# each failed test with its suite's log; a suite that does not build or
# does not get to its count counts as one failure. Exit status: 0 when
# nothing failed, 1 otherwise.
#   tools/test.sh [SUITE...]     (the named suites only; by default all)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
tools/setup.sh || { echo "test.sh: set-up failed" >&2; exit 1; }
jobs=$(nproc)
logs=build/test-logs
mkdir -p "$logs"
selected=("$@")

total_passed=0
total_failed=0
summary=()
failures=()
ran=()

# Shows, while a suite has printed nothing for 10 s, that it still runs.
heartbeat() {
    local name=$1 log=$2 size last=-1 quiet=0 start=$SECONDS
    while sleep 1 >/dev/null 2>&1; do
        size=$(stat -c %s "$log" 2>/dev/null) || size=0
        if [[ $size != "$last" ]]; then
            last=$size quiet=0
            continue
        fi
        quiet=$((quiet + 1))
        ((quiet % 10)) || echo "   ($name still running, $((SECONDS - start)) s)"
    done
}

# suite NAME COUNTER COMMAND...: runs COMMAND (configure, build, test), its
# output shown and kept in the suite's log; then COUNTER LOG STATUS reads
# what passed and what failed (sets passed, failed, counted and names, the
# failed tests) and the counts go to the totals. A suite's ctest writes its
# results to the JUnit file junit names, which its counter reads.
suite() {
    local name=$1 counter=$2 log=$logs/$1.log
    shift 2
    ((${#selected[@]} == 0)) || [[ " ${selected[*]} " == *" $name "* ]] || return 0
    ran+=("$name")
    echo "== $name (log: $log)"
    : >"$log"
    junit=$PWD/$logs/$name.junit.xml
    rm -f "$junit"
    heartbeat "$name" "$log" &
    local beat=$!
    "$@" 2>&1 | tee "$log"
    local status=${PIPESTATUS[0]}
    kill "$beat"
    wait "$beat" 2>/dev/null
    passed=0 failed=0 counted=0 names=()
    "$counter" "$log" "$status"
    # A suite that ended without its count is one failure, and a failing
    # status never passes for a clean count.
    if ((!counted)); then
        failed=1 names=("(no count: ended with exit status $status before its summary)")
    elif ((status != 0 && failed == 0)); then
        failed=1 names=("(exit status $status, though no test failed)")
    elif ((failed > 0 && ${#names[@]} == 0)); then
        names=("(the log names the $failed that failed)")
    fi
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    summary+=("$(printf '%-10s %5d passed, %d failed' "$name" "$passed" "$failed")")
    local n
    for n in "${names[@]}"; do
        failures+=("  $name: $n; log $log")
    done
    ((failed == 0)) || echo "== $name: $failed failed"
}

# counts PASSED FAILED: a count read from a log; an empty one is no count.
counts() {
    [[ $1 =~ ^[0-9]+$ && $2 =~ ^[0-9]+$ ]] || return 0
    passed=$(($1 + passed)) failed=$(($2 + failed)) counted=1
}

# ctest with the suite's JUnit file, and the counts and the names of the
# failed tests read back from it (tools/ctest-counts.py): a run that wrote
# none has no count.
ctest_run() { ctest --output-junit "$junit" "$@"; }
count_ctest() {
    local result good bad
    result=$(tools/ctest-counts.py "$junit" 2>/dev/null) || return 0
    {
        read -r good bad
        mapfile -t -O "${#names[@]}" names
    } <<<"$result"
    counts "$good" "$bad"
}

# fuzz/run.sh's line for each target: "… no finding" or "FINDING".
count_fuzz() {
    local good bad
    good=$(grep -c '^fuzz .*, no finding$' "$1")
    bad=$(grep -c '^fuzz .*: FINDING$' "$1")
    ((good + bad == 0)) || counts "$good" "$bad"
    mapfile -t names < <(sed -n 's/^fuzz \(.*\): FINDING$/\1/p' "$1")
}

# count_tally NAME LOG: a runner's last line, "NAME: N passed, M failed",
# and its line for each failure, "FAIL WHAT".
count_tally() {
    counts "$(sed -n "s/^$1: \\([0-9]*\\) passed, .*/\\1/p" "$2")" \
        "$(sed -n "s/^$1: .*, \\([0-9]*\\) failed$/\\1/p" "$2")"
    mapfile -t names < <(sed -n 's/^FAIL //p' "$2")
}
# tools/docs-test.py's: "FAIL PAGE:LINE  $ COMMAND" for each example.
count_docs() { count_tally docs "$1"; }
# tools/lint.sh's: "FAIL TOOL PATH" for each file.
count_lint() { count_tally lint "$1"; }

# A check script is one test: it passes or fails as a whole.
count_script() {
    if (($2 == 0)); then counts 1 0; else counts 0 1; fi
    ((counted)) && ((failed == 0)) || names=("the check failed")
}

build() {
    cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"
}

# The Windows suites: the build's Wine server runs for the tests only.
windows_suite() {
    local preset=$1 status
    build "$preset" || return
    tools/wine-run --start "build/$preset" || return
    ctest_run --preset "$preset" -j "$jobs"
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
    VEMU_PLUGIN=$PWD/$dll ctest_run --preset windows -j "$jobs" -L '^plugin$'
    status=$?
    if tools/wine-run build/windows build/windows/bin/vemu-host.exe check "$dll"; then
        echo "clang: vemu-host check $dll: passed"
    else
        echo "clang: vemu-host check $dll: FAILED"
        status=1
    fi
    tools/wine-run --stop build/windows
    return "$status"
}
count_clang() {
    count_ctest "$@"
    grep -q '^clang: vemu-host check .*: passed$' "$1" && counts 1 0
    grep -q '^clang: vemu-host check .*: FAILED$' "$1" && counts 0 1 && names+=("vemu-host check of the clang DLL")
    return 0
}
stop_wine_servers() {
    local b
    for b in build/windows*/; do
        [[ -f $b/CMakeCache.txt ]] && tools/wine-run --stop "$b"
    done
}
trap stop_wine_servers EXIT

# GCC 12's ThreadSanitizer fails to map its shadow memory on kernels with
# more address randomisation than it knows; without randomisation it never
# does.
norandom=()
setarch "$(uname -m)" -R true 2>/dev/null && norandom=(setarch "$(uname -m)" -R)

native_suite() { build "$1" && ctest_run --preset "$1" -j "$jobs"; }
tsan_suite() { build tsan && "${norandom[@]}" ctest --output-junit "$junit" --preset tsan; }
# test's 100 cases in one child against one call, in the bench build.
bench_suite() { build bench && bench/callgrind.sh --check build/bench && bench/test-vs-call.sh --check --runs 5 build/bench; }
fuzz_suite() { build fuzz && fuzz/run.sh build/fuzz 30; }

# Each example of the pages is one test; they run in the builds of the
# native and windows suites, as after tools/demo.sh.
docs_suite() {
    local status
    tools/wine-run --start build/windows || return
    /usr/bin/python3 tools/docs-test.py --show
    status=$?
    tools/wine-run --stop build/windows
    return "$status"
}

suite lint count_lint tools/lint.sh
suite native count_ctest native_suite native
suite windows count_ctest windows_suite windows
suite clang count_clang clang_suite
suite tables count_script tools/compare-dll-tables.sh build/windows build/windows-clang
suite sanitize count_ctest native_suite sanitize
suite tsan count_ctest tsan_suite
suite bench count_script bench_suite
suite fuzz count_fuzz fuzz_suite
suite release count_script tools/release-check.sh
suite docs count_docs docs_suite

for s in "${selected[@]}"; do
    [[ " ${ran[*]} " == *" $s "* ]] && continue
    total_failed=$((total_failed + 1))
    summary+=("$(printf '%-10s %5d passed, %d failed' "$s" 0 1)")
    failures+=("  $s: no such suite")
done

echo
printf '%s\n' "${summary[@]}"
if ((${#failures[@]})); then
    echo "failed (each suite's whole output is in its log):"
    printf '%s\n' "${failures[@]}"
fi
echo "all suites: $total_passed passed, $total_failed failed"
((total_failed == 0))
