#!/usr/bin/env bash
# Installs from Debian's packages whatever the build and the tests need and
# the machine lacks. Safe to run again: it installs nothing that is there,
# and again what dpkg left half installed.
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

# installed STATUS: whether dpkg's status of a package (want, error flag,
# state: "install ok installed") says that it is wholly there. One that is
# only unpacked, half installed or half configured, or that needs to be
# installed again, is not.
installed() { [[ $1 =~ ^[a-z]+\ ok\ installed$ ]]; }
# left_half STATUS: whether dpkg started on the package and did not finish.
left_half() { ! installed "$1" && [[ -n $1 && ! $1 =~ \ (not-installed|config-files)$ ]]; }

missing=()
half=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    installed "$status" || missing+=("$p")
    ! left_half "$status" || half+=("$p")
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
# A package that dpkg left half done is unpacked again from the start
# (--reinstall, which installs the others as usual), after dpkg has finished
# what it can: apt refuses to work while an earlier run was interrupted.
if ((${#half[@]})); then
    step "finishing what dpkg left half done: ${half[*]}" dpkg --configure -a
fi
step "updating the package lists" apt-get update
step "installing $(count ${#missing[@]})" apt-get install -y --no-install-recommends --reinstall "${missing[@]}"
echo "setup: all ${#packages[@]} packages are installed"
