#!/bin/sh
# Checks the sample alert rules with Prometheus's own tool: promtool check
# rules (syntax, expressions, templates) and promtool test rules (the unit
# tests of each alert on given series, contrib/attnwatch-alerts.test.yml).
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

if [ "$failed" -ne 0 ]; then
    echo "FAIL"
    exit 1
fi
echo "PASS"
