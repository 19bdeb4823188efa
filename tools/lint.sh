#!/usr/bin/env bash
# Holds the sources to the project's style: every C and C++ file of src/,
# engine/, include/, vemu-host/, tests/, bench/, fuzz/, kit/ and tools/ to
# .clang-format (clang-format 14, Debian 12's, as --dry-run --Werror sees
# it), and every shell script (each *.sh and each file whose first line
# runs bash or sh) to shellcheck, following what a script sources (-x, from
# the project's root). The files are git's: tracked, or new and
# not ignored. The subject of each commit of the branch's own (main..HEAD,
# when the checkout has a main branch: none in a clone without one) is at
# most 72 characters. Each file and each commit is one check: one that
# fails is named on a line "FAIL TOOL PATH" ("FAIL subject COMMIT") followed
# by the findings, and the last line counts them, "lint: N passed, M failed".
#   tools/lint.sh          (--help prints this comment)
# Exit status: 0 nothing failed; 1 a file drifts or has a finding; 2 an
# argument, or a tool or git is missing.
set -euo pipefail
case ${1:-} in
"") ;;
-h | --help)
    sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"
    exit 0
    ;;
*)
    echo "usage: tools/lint.sh (it takes no arguments; --help says what it does)" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/.."

format=clang-format-14
for tool in "$format" shellcheck git; do
    command -v "$tool" >/dev/null || {
        echo "lint: $tool is missing (tools/setup.sh installs it)" >&2
        exit 2
    }
done

sources=()
scripts=()
while IFS= read -r -d '' path; do
    [[ -f $path ]] || continue # deleted, not yet committed
    case $path in
    src/* | engine/* | include/* | vemu-host/* | tests/* | bench/* | fuzz/* | kit/* | tools/*)
        case $path in *.c | *.cc | *.cpp | *.cxx | *.h | *.hpp) sources+=("$path") ;; esac
        ;;
    esac
    if [[ $path == *.sh ]] || head -n 1 "$path" | grep -qE '^#!(/usr)?/bin/(env )?(ba)?sh( |$)'; then
        scripts+=("$path")
    fi
done < <(git ls-files -z --cached --others --exclude-standard | LC_ALL=C sort -z -u)

passed=0
failed=0
# FAIL TOOL PATH FINDINGS: the file's line and the start of what was found.
report() {
    local lines
    failed=$((failed + 1))
    echo "FAIL $1 $2"
    lines=$(printf '%s\n' "$3" | wc -l)
    printf '%s\n' "$3" | head -n 20 | sed 's/^/    /'
    ((lines <= 20)) || echo "    ($((lines - 20)) more lines)"
}

for path in "${sources[@]}"; do
    if findings=$("$format" --dry-run --Werror "$path" 2>&1); then
        passed=$((passed + 1))
    else
        report clang-format "$path" "$findings"$'\n'"($format -i $path makes it as .clang-format says)"
    fi
done
for path in "${scripts[@]}"; do
    if findings=$(shellcheck -x -f gcc "$path" 2>&1); then
        passed=$((passed + 1))
    else
        report shellcheck "$path" "$findings"
    fi
done

# The subjects of the branch's own commits, counted in characters.
longest=72
if git rev-parse -q --verify refs/heads/main >/dev/null && git rev-parse -q --verify HEAD >/dev/null; then
    while IFS=' ' read -r commit subject; do
        length=$(printf '%s' "$subject" | LC_ALL=C.UTF-8 wc -m)
        if ((length <= longest)); then
            passed=$((passed + 1))
        else
            report subject "$commit" "$length characters, more than $longest (the body says the rest): $subject"
        fi
    done < <(git log --format='%h %s' refs/heads/main..HEAD)
fi

echo "lint: $passed passed, $failed failed"
((failed == 0))
