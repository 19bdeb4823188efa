#!/usr/bin/env bash
# Installs from Debian's packages whatever the build and the tests need and
# the machine lacks. Safe to run again: it installs nothing that is there.
# A line for each step; the package manager's own output goes to a log
# (SETUP_LOG, build/setup.log by default), of which a failed step shows the
# end. Exit status: 0 when every package is there, 1 when a step failed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    cmake g++ make pkg-config
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    valgrind clang clang-14 lld-14 llvm-14 libclang-rt-14-dev python3
    binutils-mingw-w64-i686 g++-mingw-w64-i686
    wine wine32:i386
    zip unzip patch
    clang-format shellcheck
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$p")
done
if [[ ${#missing[@]} -eq 0 ]]; then
    echo "setup: all ${#packages[@]} packages are installed"
    exit 0
fi

log=${SETUP_LOG:-build/setup.log}
mkdir -p "$(dirname "$log")"
: >"$log"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive

count() { if (($1 == 1)); then echo "1 package"; else echo "$1 packages"; fi; }

# step DESCRIPTION COMMAND...: one line, the command's output in the log.
step() {
    echo "setup: $1"
    shift
    local status=0
    "${sudo[@]}" "$@" >>"$log" 2>&1 </dev/null || status=$?
    if ((status != 0)); then
        echo "setup: that failed (exit status $status); the end of $log:" >&2
        tail -n 20 "$log" | sed 's/^/  /' >&2
        exit 1
    fi
}

echo "setup: ${#missing[@]} of ${#packages[@]} packages to install: ${missing[*]} (log: $log)"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    step "adding the i386 architecture" dpkg --add-architecture i386
fi
step "updating the package lists" apt-get update
step "installing $(count ${#missing[@]})" apt-get install -y --no-install-recommends "${missing[@]}"
echo "setup: all ${#packages[@]} packages are installed"
