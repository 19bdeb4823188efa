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
# shellcheck source=bench/ratio.sh
source bench/ratio.sh
bench_options "usage: bench/test-vs-call.sh [--check] [--runs N] BUILD_DIR" 1 "$@"
bench_host test-vs-call "${operands[0]}" vemupointer.dll ./vemupointer.so

# The 100 cases, beside the build's programs where Wine reaches them too.
cases=$build/test-vs-call.tests
for ((i = 1; i <= 100; ++i)); do
    printf 'case reads a text %d\ncall ポインタデータ取得 @text:こんにちは 文字列\nexpect text "こんにちは"\n\n' "$i"
done >"$cases"

cd "$build/bin"
# The two commands take turns, so that a machine that grows busier or
# quieter during the runs weighs on both alike.
calls=() tests=()
for ((i = 0; i < runs; ++i)); do
    add_wall_us calls call "$plugin" ポインタデータ取得 @text:こんにちは 文字列
    add_wall_us tests test "$plugin" ../test-vs-call.tests
done
bench_ratio call "$(median "${calls[@]}")" "test (100)" "$(median "${tests[@]}")" "100 cases take RATIO times one call"
