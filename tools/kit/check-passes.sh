# shellcheck shell=bash
# Sourced by tools/kit/check-kits.sh. check_passes COMMAND... runs a
# vemu-host check, shows its lines indented and passes when it exits 0 and
# prints only ✓ rows: a row that was not checked (-), a warning (!) or no
# row at all fails it, whatever the exit status says.
check_passes() {
    local output status=0
    output=$("$@" 2>&1 | tr -d '\r') || status=$?
    printf '%s\n' "$output" | sed 's/^/    /'
    ((status == 0)) || return 1
    [[ -n $output ]] && ! printf '%s\n' "$output" | grep -qv '^✓ '
}
