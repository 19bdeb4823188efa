#!/usr/bin/env bash
# Compares the export and import tables of vemupointer.dll as two Windows
# builds made it (by default GCC's and clang's): the export directory's name,
# ordinal base, slot count and names with their ordinals, the imported DLLs,
# and the names imported from dvemu.dll. Prints both tables and a diff when
# they differ.
#   tools/compare-dll-tables.sh [BUILD_DIR_A [BUILD_DIR_B]]
# Exit status: 0 the same, 1 different, 2 a DLL missing or unreadable.
set -euo pipefail
cd "$(dirname "$0")/.."
first=${1:-build/windows}
second=${2:-build/windows-clang}
objdump=i686-w64-mingw32-objdump

# The tables of one DLL as plain lines, in a fixed order.
tables() {
    local dll=$1/bin/vemupointer.dll dump
    [[ -f $dll ]] || { echo "compare-dll-tables: no $dll" >&2; exit 2; }
    dump=$("$objdump" -p "$dll") || { echo "compare-dll-tables: $objdump cannot read $dll" >&2; exit 2; }
    awk '
        /^Name[ \t]/ { print "export name " $NF }
        /^Ordinal Base/ { base = $NF; print "ordinal base " base }
        /Export Address Table[ \t]+[0-9a-f]+$/ && !slots { slots = 1; print "address slots " $NF }
        /\[Name Pointer\/Ordinal\] Table[ \t]+[0-9a-f]+$/ { print "names " $NF }
        /^\[Ordinal\/Name Pointer\] Table/ { in_names = 1; next }
        in_names && /^\t\[ *[0-9]+\]/ { gsub(/[][]/, " "); print "export " $1 + base " " $2; next }
        in_names { in_names = 0 }
        /^\tDLL Name: / { dll = $NF; print "import dll " dll; next }
        dll == "dvemu.dll" && /^\t[0-9a-f]+\t/ { print "import dvemu.dll " $NF }
        /^$/ && dll { dll = "" }
    ' <<<"$dump" | sort
}

a=$(tables "$first")
b=$(tables "$second")
# A part that the parser failed to read in both must not pass as equal.
for part in 'export name' 'ordinal base' 'address slots' 'names' 'export [0-9]' 'import dll' 'import dvemu.dll'; do
    grep -q "^$part " <<<"$a" || { echo "compare-dll-tables: nothing read as \"$part\" from $first" >&2; exit 2; }
done
if [[ $a == "$b" ]]; then
    echo "compare-dll-tables: $first and $second: the same tables"
    echo "$a" | sed 's/^/  /'
    exit 0
fi
echo "compare-dll-tables: $first and $second differ (< $first, > $second):"
diff <(echo "$a") <(echo "$b") || true
exit 1
