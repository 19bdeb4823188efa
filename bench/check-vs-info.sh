#!/usr/bin/env bash
# How long `vemu-host check` takes beside `vemu-host info` on the same
# sound plugin: check runs its probes in a child process, and should stay
# within about three times info. Each command runs RUNS times (default 20);
# the lines give the median wall time of one run and the ratio. Natively
# check starts vemu-host again as its child (fork and exec); under Wine it
# starts vemu-host.exe again.
#   bench/check-vs-info.sh [--check] [--runs N] BUILD_DIR [PLUGIN]
#       BUILD_DIR: a built native or Windows build (build/native,
#       build/windows ...); PLUGIN: default the project's own plugin.
#       --check: also fail when check takes more than 3 times info.
# Exit status: 0 done, 1 a command failed, 2 bad arguments, 3 over 3 times.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0 runs=20
while [[ ${1:-} == --* ]]; do
    case $1 in
    --check) check=1 ;;
    --runs) runs=${2:?}; shift ;;
    *) echo "usage: bench/check-vs-info.sh [--check] [--runs N] BUILD_DIR [PLUGIN]" >&2; exit 2 ;;
    esac
    shift
done
[[ $# -ge 1 && $# -le 2 ]] || { echo "usage: bench/check-vs-info.sh [--check] [--runs N] BUILD_DIR [PLUGIN]" >&2; exit 2; }
build=$(cd "$1" && pwd)
runner=()
if [[ -x $build/bin/vemu-host.exe ]]; then
    tool=vemu-host.exe plugin=${2:-vemupointer.dll}
    runner=("$PWD/tools/wine-run" "$build")
    tools/wine-run --start "$build"
    trap '"${runner[0]}" --stop "$build"' EXIT
    # One run first, so that Wine has its prefix ready before the timing.
    (cd "$build/bin" && "${runner[@]}" ./$tool --version >/dev/null)
elif [[ -x $build/bin/vemu-host ]]; then
    tool=vemu-host plugin=${2:-./vemupointer.so}
else
    echo "check-vs-info: no vemu-host in $build/bin: build it first" >&2
    exit 2
fi

cd "$build/bin"
# The median of RUNS wall times of one command, in microseconds, read from
# the shell's own clock so that no timing program starts in between.
median_us() {
    local times=() start end
    for ((i = 0; i < runs; ++i)); do
        start=${EPOCHREALTIME/[.,]/}
        "${runner[@]}" ./$tool "$@" >/dev/null || { echo "check-vs-info: $tool $* failed" >&2; exit 1; }
        end=${EPOCHREALTIME/[.,]/}
        times+=($((end - start)))
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n "$((runs / 2 + 1))p"
}

info=$(median_us info "$plugin")
checked=$(median_us check "$plugin")
ratio=$(awk -v c="$checked" -v i="$info" 'BEGIN { printf "%.2f", c / i }')
printf 'info   %8.1f ms\ncheck  %8.1f ms\nratio  %8s (target: at most 3)\n' \
    "$(awk -v t="$info" 'BEGIN { print t / 1000 }')" "$(awk -v t="$checked" 'BEGIN { print t / 1000 }')" "$ratio"
if ((check)) && awk -v r="$ratio" 'BEGIN { exit !(r > 3) }'; then
    echo "check-vs-info: check takes $ratio times info" >&2
    exit 3
fi
