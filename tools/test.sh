#!/usr/bin/env bash
# Runs every test: the native suite, then the 32-bit Windows suite against
# the real DLL under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc)

cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
tools/wine-prefix.sh start build/windows
trap 'tools/wine-prefix.sh stop build/windows' EXIT
ctest --preset windows -j "$jobs"
