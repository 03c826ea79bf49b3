#!/bin/sh
# Renders man pages with every groff warning enabled, and through man(1)
# when it is installed; a page fails on any warning or error, and when its
# NAME line does not name the program its file is named after.
#
#   scripts/man-lint.sh [PAGE...]      default: man/*.1 of the sources
#
# Pages may be plain or gzip-compressed (as installed). Prints PASS or FAIL
# last; the exit status is 0 only on PASS.
set -u
cd "$(dirname "$0")/.." || exit 1
[ $# -gt 0 ] || set -- man/*.1

failed=0
fail() {
    printf 'FAIL - %s\n' "$1"
    failed=$((failed + 1))
}

# The page's source text, uncompressed.
source_of() {
    case $1 in
        *.gz) gzip -dc "$1" ;;
        *)    cat "$1" ;;
    esac
}

for page in "$@"; do
    if [ ! -f "$page" ]; then
        fail "$page: no such page"
        continue
    fi
    err=$(source_of "$page" | groff -man -ww -Tutf8 2>&1 >/dev/null)
    [ -z "$err" ] || fail "$page: groff -man -ww: $err"

    if command -v man >/dev/null 2>&1; then
        err=$(man --warnings -l "$page" 2>&1 >/dev/null)
        [ -z "$err" ] || fail "$page: man --warnings: $err"
    fi

    # The NAME section's first word is the program, as in "attnwatch \- ...".
    program=$(basename "$page" .gz)
    program=${program%.1}
    named=$(source_of "$page" | sed -n '/^\.SH NAME/{n;s/ .*//;s/\\-/-/g;p;q;}')
    [ "$named" = "$program" ] || fail "$page: NAME names '$named', not '$program'"
done

if [ "$failed" -eq 0 ]; then
    echo "man-lint: PASS ($# pages)"
    exit 0
fi
echo "man-lint: FAIL ($failed problems in $# pages)"
exit 1
