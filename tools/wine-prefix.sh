#!/usr/bin/env bash
# Prepares the Wine prefix of a Windows build directory and keeps a Wine
# server running for it. Without a persistent server, Wine's background
# services inherit the test runner's output pipe and stall every test.
#   tools/wine-prefix.sh start BUILD_DIR | stop BUILD_DIR
set -euo pipefail
action=$1
export WINEPREFIX=$(cd "$2" && pwd)/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= LC_ALL=C.UTF-8
case $action in
start)
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
        wineboot -i </dev/null >/dev/null 2>&1
        wineserver -w
    fi
    # Fails when a server already runs for the prefix, which is as good.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wine wineboot </dev/null >/dev/null 2>&1
    ;;
stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
esac
