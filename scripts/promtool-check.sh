#!/bin/sh
# Checks the sample alert rules with Prometheus's own tool: promtool check
# rules (syntax, expressions, templates) and promtool test rules (the unit
# tests of each alert on given series, contrib/attnwatch-alerts.test.yml);
# and README.md's Alertmanager route with amtool check-config.
# Without promtool the line "skipped: promtool: <why>" says so and nothing
# is checked. Prints PASS or FAIL last; the exit status is 0 only on PASS.
# The metrics file itself is checked by the test suite (promtool check
# metrics on a file written by a real run).
set -u
cd "$(dirname "$0")/.." || exit 1

if ! command -v promtool >/dev/null 2>&1; then
    echo "skipped: promtool: not installed (Debian package prometheus; scripts/setup.sh installs it)"
    exit 0
fi

failed=0
promtool check rules contrib/attnwatch-alerts.yml || failed=1
# The test file names its rule file relative to its own folder.
(cd contrib && promtool test rules attnwatch-alerts.test.yml) || failed=1

# The Alertmanager route that README.md shows a station (the yaml block
# with the receivers), with Alertmanager's own tool.
if command -v amtool >/dev/null 2>&1; then
    route=$(mktemp "${TMPDIR:-/tmp}/alertmanager.XXXXXX.yml") || exit 1
    awk '/^```yaml$/ { on = 1; block = ""; next }
         on && /^```$/ { on = 0; if (block ~ /\nreceivers:/) { printf "%s", block; exit } next }
         on { block = block $0 "\n" }' README.md >"$route"
    if [ ! -s "$route" ]; then
        echo "README.md shows no Alertmanager route (a yaml block with receivers:)"
        failed=1
    else
        amtool check-config "$route" || failed=1
    fi
    rm -f "$route"
else
    echo "skipped: amtool check-config of the README's Alertmanager route: amtool not installed (Debian package prometheus-alertmanager)"
fi

if [ "$failed" -ne 0 ]; then
    echo "FAIL"
    exit 1
fi
echo "PASS"
