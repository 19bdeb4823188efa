#!/usr/bin/env bash
# How long `vemu-host test` takes for a file of 100 cases beside one
# `vemu-host call` on the project's own plugin: test runs all the cases in
# one child, and should stay within about three times one call (which starts
# a child of its own). Each command runs RUNS times (default 20); the lines
# give the median wall time of one run and the ratio.
#   bench/test-vs-call.sh [--check] [--runs N] BUILD_DIR
#       BUILD_DIR: a built native or Windows build (build/native,
#       build/windows ...).
#       --check: also fail when the 100 cases take more than 3 times a call.
# Exit status: 0 done, 1 a command failed, 2 bad arguments, 3 over 3 times.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0 runs=20
usage="usage: bench/test-vs-call.sh [--check] [--runs N] BUILD_DIR"
while [[ ${1:-} == --* ]]; do
    case $1 in
    --check) check=1 ;;
    --runs) runs=${2:?}; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
    shift
done
[[ $# -eq 1 ]] || { echo "$usage" >&2; exit 2; }
build=$(cd "$1" && pwd)
runner=()
if [[ -x $build/bin/vemu-host.exe ]]; then
    tool=vemu-host.exe plugin=vemupointer.dll
    runner=("$PWD/tools/wine-run" "$build")
    tools/wine-run --start "$build"
    trap '"${runner[0]}" --stop "$build"' EXIT
    # One run first, so that Wine has its prefix ready before the timing.
    (cd "$build/bin" && "${runner[@]}" ./$tool --version >/dev/null)
elif [[ -x $build/bin/vemu-host ]]; then
    tool=vemu-host plugin=./vemupointer.so
else
    echo "test-vs-call: no vemu-host in $build/bin: build it first" >&2
    exit 2
fi

# The 100 cases, beside the build's programs where Wine reaches them too.
cases=$build/test-vs-call.tests
for ((i = 1; i <= 100; ++i)); do
    printf 'case reads a text %d\ncall ポインタデータ取得 @text:こんにちは 文字列\nexpect text "こんにちは"\n\n' "$i"
done >"$cases"

cd "$build/bin"
# One command's wall time, in microseconds, read from the shell's own clock
# so that no timing program starts in between.
wall_us() {
    local start end
    start=${EPOCHREALTIME/[.,]/}
    "${runner[@]}" ./$tool "$@" >/dev/null || { echo "test-vs-call: $tool $* failed" >&2; exit 1; }
    end=${EPOCHREALTIME/[.,]/}
    echo $((end - start))
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$(($# / 2 + 1))p"; }

# The two commands take turns, so that a machine that grows busier or
# quieter during the runs weighs on both alike.
calls=() tests=()
for ((i = 0; i < runs; ++i)); do
    calls+=("$(wall_us call "$plugin" ポインタデータ取得 @text:こんにちは 文字列)")
    tests+=("$(wall_us test "$plugin" ../test-vs-call.tests)")
done
called=$(median "${calls[@]}")
tested=$(median "${tests[@]}")
ratio=$(awk -v t="$tested" -v c="$called" 'BEGIN { printf "%.2f", t / c }')
printf 'call       %8.1f ms\ntest (100) %8.1f ms\nratio      %8s (target: at most 3)\n' \
    "$(awk -v t="$called" 'BEGIN { print t / 1000 }')" "$(awk -v t="$tested" 'BEGIN { print t / 1000 }')" "$ratio"
if ((check)) && awk -v r="$ratio" 'BEGIN { exit !(r > 3) }'; then
    echo "test-vs-call: 100 cases take $ratio times one call" >&2
    exit 3
fi
