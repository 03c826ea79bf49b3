#!/bin/sh
# Renders man pages with every groff warning enabled, and through man(1)
# when it is installed (a line "skipped: ..." says when it is not); a page
# fails on any warning or error, when its NAME line does not name the
# program its file is named after, and when its .TH line is not of the
# station's one style.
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

have_man=1
if ! command -v man >/dev/null 2>&1; then
    have_man=0
    echo "skipped: man --warnings: man is not installed; groff alone renders the pages"
fi

# The one .TH style of the station's pages: title in capitals, section 1, the
# date as YYYY-MM-DD, the source and the manual's name.
th_style='^\.TH [A-Z0-9\\-]* 1 [0-9]\{4\}-[0-9][0-9]-[0-9][0-9] "station [0-9.]*" "Radar station manual"$'

# The version the pages name is the project's.
version=$(sed -n 's/^project(station VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

for page in "$@"; do
    if [ ! -f "$page" ]; then
        fail "$page: no such page"
        continue
    fi
    err=$(source_of "$page" | groff -man -ww -Tutf8 2>&1 >/dev/null)
    [ -z "$err" ] || fail "$page: groff -man -ww: $err"

    if [ "$have_man" -eq 1 ]; then
        err=$(man --warnings -l "$page" 2>&1 >/dev/null)
        [ -z "$err" ] || fail "$page: man --warnings: $err"
    fi

    # The NAME section's first word is the program, as in "attnwatch \- ...".
    program=$(basename "$page" .gz)
    program=${program%.1}
    named=$(source_of "$page" | sed -n '/^\.SH NAME/{n;s/ .*//;s/\\-/-/g;p;q;}')
    [ "$named" = "$program" ] || fail "$page: NAME names '$named', not '$program'"

    th=$(source_of "$page" | grep -m 1 '^\.TH ')
    printf '%s\n' "$th" | grep -q "$th_style" ||
        fail "$page: .TH line '$th' is not of the form .TH NAME 1 YYYY-MM-DD \"station X.Y.Z\" \"Radar station manual\""
    title=$(printf '%s\n' "$th" | awk '{ print $2 }' | sed 's/\\-/-/g')
    upper=$(printf '%s\n' "$program" | tr '[:lower:]' '[:upper:]')
    [ "$title" = "$upper" ] || fail "$page: .TH names '$title', not '$upper'"
    case $th in
        *"\"station $version\""*) ;;
        *) fail "$page: .TH does not name \"station $version\", the version in CMakeLists.txt" ;;
    esac
done

if [ "$failed" -eq 0 ]; then
    echo "man-lint: PASS ($# pages)"
    exit 0
fi
echo "man-lint: FAIL ($failed problems in $# pages)"
exit 1
