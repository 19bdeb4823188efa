#!/usr/bin/env bash
# Counts instructions per call of each benchmark case, plugin and baseline,
# with callgrind, and prints them with their ratio. Counts, unlike times,
# do not move with the machine's load.
#   bench/callgrind.sh [BUILD_DIR]   (default build/bench, configured and
#                                     built with the bench preset)
#
# total: every instruction from the call's entry to its return, the
#        engine's included, less the measuring frame's own (an empty
#        callback's count);
# own:   total less the instructions inside the engine's vemu_* functions,
#        that is the callback's code and the C library it calls itself.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
if [[ $# -eq 0 ]]; then
    tools/setup.sh
    cmake --preset bench >/dev/null
    cmake --build --preset bench -j "$(nproc)" >/dev/null
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
bench=$build/bin/pointer_bench
cases=$("$bench" --callgrind)

# One process per side of each case, all at once.
while read -r name calls; do
    for side in empty plugin baseline; do
        valgrind --tool=callgrind --collect-atstart=no --toggle-collect=MeasuredCall \
            --callgrind-out-file="$out/$name.$side" "$bench" --callgrind "$name" "$side" "$calls" \
            >"$out/$name.$side.log" 2>&1 &
    done
done <<<"$cases"
wait

# Instructions per call: all, and those inside the engine's functions.
count() {
    local file
    file=$(ls "$out/$1.$2".* 2>/dev/null | grep -v '\.log$' | head -1)
    [[ -n $file ]] || { cat "$out/$1.$2.log" >&2; exit 1; }
    callgrind_annotate --inclusive=yes --threshold=100 "$file" | awk -v calls="$3" '
        /PROGRAM TOTALS/ { gsub(",", "", $1); total = $1 }
        /:vemu_[a-zA-Z0-9_]+ \[.*dvemu/ { gsub(",", "", $1); engine += $1 }
        END { printf "%.1f %.1f", total / calls, engine / calls }'
}

printf '%-20s %9s %9s %6s %9s %9s %6s\n' case plugin baseline ratio own own own
printf '%-20s %9s %9s %6s %9s %9s %6s\n' '' total total '' plugin baseline extra
while read -r name calls; do
    read -r frame _ <<<"$(count "$name" empty "$calls")"
    read -r plugin plugin_engine <<<"$(count "$name" plugin "$calls")"
    read -r baseline baseline_engine <<<"$(count "$name" baseline "$calls")"
    awk -v n="$name" -v f="$frame" -v p="$plugin" -v pe="$plugin_engine" -v b="$baseline" -v be="$baseline_engine" \
        'BEGIN { pt = p - f; bt = b - f; po = pt - pe; bo = bt - be
                 printf "%-20s %9.0f %9.0f %6.3f %9.0f %9.0f %+6.0f\n", n, pt, bt, pt / bt, po, bo, po - bo }'
done <<<"$cases"
echo "(instructions per call, the measuring frame's own taken off)"
