#!/usr/bin/env bash
# Compares the export and import tables of vemupointer.dll as two Windows
# builds made it (by default GCC's and clang's): DllCharacteristics, the
# export directory's name, time stamp, ordinal base, slot count and names
# with their ordinals, the imported DLLs and what is imported from dvemu.dll
# (the runtime's own imports may differ between the toolchains). The tables are read by pe-tables, the project's one PE reader,
# built natively (in build/native) when it is not there. Prints both tables
# and a diff when they differ.
#   tools/compare-dll-tables.sh [BUILD_DIR_A [BUILD_DIR_B]]
# Exit status: 0 the same, 1 different, 2 a DLL missing or unreadable.
set -euo pipefail
cd "$(dirname "$0")/.."
first=${1:-build/windows}
second=${2:-build/windows-clang}
reader=build/native/bin/pe-tables

if [[ ! -x $reader ]]; then
    { cmake --preset native && cmake --build --preset native --target pe-tables; } >/dev/null ||
        { echo "compare-dll-tables: cannot build $reader" >&2; exit 2; }
fi

tables() {
    local dll=$1/bin/vemupointer.dll
    [[ -f $dll ]] || { echo "compare-dll-tables: no $dll" >&2; exit 2; }
    local lines
    lines=$("$reader" "$dll") || { echo "compare-dll-tables: cannot read the tables of $dll" >&2; exit 2; }
    sed -n '/^import /!p; /^import dll /p; /^import dvemu\.dll /p' <<<"$lines"
}

a=$(tables "$first")
b=$(tables "$second")
if [[ $a == "$b" ]]; then
    echo "compare-dll-tables: $first and $second: the same tables"
    printf '  %s\n' "${a//$'\n'/$'\n'  }"
    exit 0
fi
echo "compare-dll-tables: $first and $second differ (< $first, > $second):"
diff <(echo "$a") <(echo "$b") || true
exit 1
