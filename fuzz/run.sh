#!/usr/bin/env bash
# Runs fuzz targets of a fuzz build, each for a bounded time, starting from
# the seeds in fuzz/corpus/<target>/, which they only read: the inputs they
# find go to a scratch folder, BUILD_DIR/fuzz-work/<target>/new/. Fails when
# a target reports a finding (a sanitizer error, a leak, a failed check, a
# crash or a hang); the input that caused it is kept in
# BUILD_DIR/fuzz-findings/.
#   fuzz/run.sh BUILD_DIR [SECONDS_EACH]   every target at once (30 s each)
#   fuzz/run.sh TARGET SECONDS             one target of build/fuzz, for as
#                                          long, and how to keep an input
set -euo pipefail
here=$(dirname "$0")
targets=(value_to_text set_text_value callbacks plugin_info records_reader pe_reader dwarf_lines)
usage() {
    echo "usage: fuzz/run.sh BUILD_DIR [SECONDS_EACH] | fuzz/run.sh TARGET SECONDS" >&2
    echo "  TARGET: ${targets[*]}" >&2
    exit 2
}

one=
if [[ $# -eq 2 && " ${targets[*]} " == *" $1 "* ]]; then
    one=$1 build=$here/../build/fuzz seconds=$2
    targets=("$one")
elif [[ $# -ge 1 && $# -le 2 && -d $1 ]]; then
    build=$1 seconds=${2:-30}
else
    usage
fi
[[ $seconds =~ ^[0-9]+$ ]] || usage
# libFuzzer reads 0 as no limit.
((seconds > 0)) || { echo "fuzz/run.sh: SECONDS must be at least 1" >&2; exit 2; }
for t in "${targets[@]}"; do
    [[ -x $build/bin/fuzz_$t ]] || {
        echo "fuzz/run.sh: no $build/bin/fuzz_$t: build it with cmake --preset fuzz && cmake --build --preset fuzz" >&2
        exit 2
    }
done
build=$(cd "$build" && pwd)
cd "$here"

work=$build/fuzz-work findings=$build/fuzz-findings
mkdir -p "$work" "$findings"
pids=()
for t in "${targets[@]}"; do
    rm -rf "${work:?}/$t"
    mkdir -p "$work/$t/new"
    [[ -z $one ]] || echo "fuzz $t: running for $seconds s (log: $work/$t/log)"
    # New inputs go to the first folder; the seeds are read from the second.
    "$build/bin/fuzz_$t" "$work/$t/new" "corpus/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/$t-" >"$work/$t/log" 2>&1 </dev/null &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log")
        echo "fuzz $t: $runs cases in ${seconds} s, no finding"
    else
        failed=1
        echo "fuzz $t: FINDING"
        tail -n 40 "$work/$t/log"
    fi
done
if [[ -n $one ]]; then
    new=$work/$one/new
    echo "fuzz $one: $(find "$new" -type f | wc -l) new inputs in $new"
    echo "to keep one as a seed, copy it under a name that says what it covers:"
    echo "  cp $new/FILE fuzz/corpus/$one/NAME"
fi
exit $failed
