# shellcheck shell=bash disable=SC2034 # runs, operands and plugin: for the script that sources it
# What bench/check-vs-info.sh and bench/test-vs-call.sh share, sourced by
# them from the project's root: their options, vemu-host in a build (under
# Wine for a Windows build), a command's wall time, the median of such
# times, and the lines of a ratio held to at most 3.

# Sets check (--check), runs (--runs N, default 20) and operands (what
# follows the options): at least one and at most MOST, else the usage line
# and exit status 2.
bench_options() {
    local usage=$1 most=$2
    shift 2
    check=0 runs=20
    while [[ ${1:-} == --* ]]; do
        case $1 in
        --check) check=1 ;;
        --runs) runs=${2:?}; shift ;;
        *) echo "$usage" >&2; exit 2 ;;
        esac
        shift
    done
    [[ $# -ge 1 && $# -le $most ]] || { echo "$usage" >&2; exit 2; }
    operands=("$@")
}

# vemu-host in the build BUILD_DIR: sets build, tool, runner (tools/wine-run
# for a Windows build, its Wine server kept until the script exits) and
# plugin (DLL for a Windows build, SO for a native one). NAME starts the
# script's error lines.
bench_host() {
    local dll=$3 so=$4
    bench_name=$1
    build=$(cd "$2" && pwd)
    runner=()
    if [[ -x $build/bin/vemu-host.exe ]]; then
        tool=vemu-host.exe plugin=$dll
        runner=("$PWD/tools/wine-run" "$build")
        tools/wine-run --start "$build"
        trap '"${runner[0]}" --stop "$build"' EXIT
        # One run first, so that Wine has its prefix ready before the timing.
        (cd "$build/bin" && "${runner[@]}" ./"$tool" --version >/dev/null)
    elif [[ -x $build/bin/vemu-host ]]; then
        tool=vemu-host plugin=$so
    else
        echo "$bench_name: no vemu-host in $build/bin: build it first" >&2
        exit 2
    fi
}

# Adds one command's wall time, in microseconds, to the array named TIMES,
# read from the shell's own clock so that no timing program starts in
# between; in this shell, so that a command that fails ends the script.
# Run in the build's bin.
add_wall_us() {
    local -n times_us=$1
    local start end
    shift
    start=${EPOCHREALTIME/[.,]/}
    "${runner[@]}" ./"$tool" "$@" >/dev/null || { echo "$bench_name: $tool $* failed" >&2; exit 1; }
    end=${EPOCHREALTIME/[.,]/}
    times_us+=($((end - start)))
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$(($# / 2 + 1))p"; }

# The lines of two medians (microseconds) and their ratio, the second's to
# the first's; exit status 3 under --check when it is over 3, with WHY.
bench_ratio() {
    local first=$1 first_us=$2 second=$3 second_us=$4 why=$5 width ratio
    # Each label padded to the longest of the three ("ratio" too) and two blanks.
    width=${#first}
    ((${#second} > width)) && width=${#second}
    ((width > 5)) || width=5
    width=$((width + 2))
    ratio=$(awk -v s="$second_us" -v f="$first_us" 'BEGIN { printf "%.2f", s / f }')
    printf '%-*s%8.1f ms\n%-*s%8.1f ms\n%-*s%8s (target: at most 3)\n' \
        "$width" "$first" "$(awk -v t="$first_us" 'BEGIN { print t / 1000 }')" \
        "$width" "$second" "$(awk -v t="$second_us" 'BEGIN { print t / 1000 }')" "$width" ratio "$ratio"
    if ((check)) && awk -v r="$ratio" 'BEGIN { exit !(r > 3) }'; then
        echo "$bench_name: ${why/RATIO/$ratio}" >&2
        exit 3
    fi
}
