#!/usr/bin/env bash
# Counts instructions per call of each benchmark case, plugin and baseline,
# with callgrind, and prints them with their ratio. Counts, unlike times,
# do not move with the machine's load.
#   bench/callgrind.sh [--check] [BUILD_DIR]
#       BUILD_DIR: default build/bench, then configured and built here with
#       the bench preset; a given one must be built already.
#       --check: also fail when the plugin misses a case's target.
#
# total: every instruction from the call's entry to its return, the
#        engine's included, less the measuring frame's own (an empty
#        callback's count);
# own:   total less the instructions inside the engine's vemu_* functions,
#        that is the callback's code and the C library it calls itself.
#
# Exit status: 0 done (with --check: every target met), 1 a side failed to
# run or to give a count, 2 bad arguments, 3 a target missed.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [[ ${1:-} == --check ]]; then
    check=1
    shift
fi
if [[ $# -gt 1 || ${1:-} == -* ]]; then
    echo "usage: bench/callgrind.sh [--check] [BUILD_DIR]" >&2
    exit 2
fi
build=${1:-build/bench}
if [[ $# -eq 0 ]]; then
    tools/setup.sh
    cmake --preset bench >/dev/null
    cmake --build --preset bench -j "$(nproc)" >/dev/null
fi
bench=$build/bin/pointer_bench
if [[ ! -x $bench ]]; then
    echo "callgrind.sh: no $bench: build the bench preset first" >&2
    exit 1
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# name, calls to count, allowance over the baseline's own (negative: none),
# and a case whose plugin own count this one's may not exceed (- for none).
if ! cases=$("$bench" --callgrind); then
    echo "callgrind.sh: $bench --callgrind failed" >&2
    exit 1
fi

# One process per side of each case, all at once; each one's status is
# waited for on its own.
echo "callgrind.sh: counting $(wc -l <<<"$cases") cases, three sides each" >&2
pids=()
sides=()
while read -r name calls _; do
    for side in empty plugin baseline; do
        valgrind --tool=callgrind --collect-atstart=no --toggle-collect=MeasuredCall \
            --callgrind-out-file="$out/$name.$side" "$bench" --callgrind "$name" "$side" "$calls" \
            >"$out/$name.$side.log" 2>&1 &
        pids+=($!)
        sides+=("$name.$side")
    done
done <<<"$cases"
failed=0
for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
        echo "callgrind.sh: ${sides[$i]} failed:" >&2
        cat "$out/${sides[$i]}.log" >&2
        failed=1
    fi
done
[[ $failed -eq 0 ]] || exit 1

# Instructions per call: all, and those inside the engine's functions, from
# the dump that the counted calls end with.
count() {
    local dumps=("$out/$1.$2".[0-9]*)
    local file=${dumps[0]}
    if [[ ! -f $file ]]; then
        echo "callgrind.sh: $1.$2 left no counts" >&2
        return 1
    fi
    callgrind_annotate --inclusive=yes --threshold=100 "$file" | awk -v calls="$3" '
        /PROGRAM TOTALS/ { gsub(",", "", $1); total = $1 }
        /:vemu_[a-zA-Z0-9_]+ \[.*dvemu/ { gsub(",", "", $1); engine += $1 }
        END { if (total == "") exit 1; printf "%.1f %.1f", total / calls, engine / calls }'
}

printf '%-20s %9s %9s %6s %9s %9s %6s\n' case plugin baseline ratio own own own
printf '%-20s %9s %9s %6s %9s %9s %6s %s\n' '' total total '' plugin baseline extra target
declare -A plugin_own
missed=0
while read -r name calls allowance at_most_as; do
    frame=$(count "$name" empty "$calls") || exit 1
    plugin=$(count "$name" plugin "$calls") || exit 1
    baseline=$(count "$name" baseline "$calls") || exit 1
    line=$(awk -v n="$name" -v f="${frame% *}" -v p="$plugin" -v b="$baseline" -v allow="$allowance" \
        'BEGIN { split(p, pp, " "); split(b, bb, " ")
                 pt = pp[1] - f; bt = bb[1] - f; po = pt - pp[2]; bo = bt - bb[2]
                 printf "%.0f %.0f %-20s %9.0f %9.0f %6.3f %9.0f %9.0f %+6.0f", po, po - bo, n, pt, bt, pt / bt, po, bo, po - bo }')
    read -r own extra text <<<"$line"
    plugin_own[$name]=$own
    target=- met=1
    if [[ $allowance -ge 0 ]]; then
        target=+$allowance
        [[ $extra -le $allowance ]] || met=0
    fi
    if [[ $at_most_as != - ]]; then
        target+=", <= $at_most_as"
        [[ $own -le ${plugin_own[$at_most_as]} ]] || met=0
    fi
    [[ $met -eq 1 ]] || { missed=1; target+="  MISSED"; }
    echo "$text $target"
done <<<"$cases"
echo "(instructions per call, the measuring frame's own taken off)"
if [[ $check -eq 1 && $missed -eq 1 ]]; then
    echo "callgrind.sh: the plugin missed a target" >&2
    exit 3
fi
