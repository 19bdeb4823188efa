#!/usr/bin/env bash
# How long `vemu-host check` takes beside `vemu-host info` on the same
# sound plugin: check runs its probes in a child process, and should stay
# within about three times info. Each command runs RUNS times (default 20);
# the lines give the median wall time of one run and the ratio. Natively
# check starts vemu-host again as its child (posix_spawn); under Wine it
# starts vemu-host.exe again.
#   bench/check-vs-info.sh [--check] [--runs N] BUILD_DIR [PLUGIN]
#       BUILD_DIR: a built native or Windows build (build/native,
#       build/windows ...); PLUGIN: default the project's own plugin.
#       --check: also fail when check takes more than 3 times info.
# Exit status: 0 done, 1 a command failed, 2 bad arguments, 3 over 3 times.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/ratio.sh
source bench/ratio.sh
bench_options "usage: bench/check-vs-info.sh [--check] [--runs N] BUILD_DIR [PLUGIN]" 2 "$@"
bench_host check-vs-info "${operands[0]}" "${operands[1]:-vemupointer.dll}" "${operands[1]:-./vemupointer.so}"

cd "$build/bin"
# The median of RUNS wall times of one command.
median_us() {
    local times=()
    for ((i = 0; i < runs; ++i)); do
        add_wall_us times "$@"
    done
    median "${times[@]}"
}

info=$(median_us info "$plugin")
checked=$(median_us check "$plugin")
bench_ratio info "$info" check "$checked" "check takes RATIO times info"
