#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build at once, each for a bounded time,
# starting from the seeds in fuzz/corpus/<target>/. Fails when any target
# reports a finding (a sanitizer error, a leak, a failed check, a crash or a
# hang); the input that caused it is kept in BUILD_DIR/fuzz-findings/.
#   fuzz/run.sh BUILD_DIR [SECONDS_EACH]
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-30}
# libFuzzer reads 0 as no limit.
(( seconds > 0 )) || { echo "fuzz/run.sh: SECONDS_EACH must be at least 1" >&2; exit 2; }
cd "$(dirname "$0")"
targets=(value_to_text set_text_value callbacks plugin_info)

# New inputs go to a scratch copy, so that the seeds in the repo stay small.
work=$build/fuzz-work findings=$build/fuzz-findings
rm -rf "$work"
mkdir -p "$work" "$findings"
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$work/$t/corpus"
    cp corpus/"$t"/* "$work/$t/corpus/"
    "$build/bin/fuzz_$t" "$work/$t/corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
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
exit $failed
