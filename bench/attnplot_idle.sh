#!/bin/sh
# Times attnplot on outputs of attnwatch of growing length, one report every
# 10 s with every second one idle (the worst case for the shaded idle spans:
# one span per two reports). Prints one line per size; asserts nothing.
#   bench/attnplot_idle.sh [ATTNPLOT] [SIZES...]
set -eu
attnplot=${1:-build/release/attnplot/attnplot}
[ $# -gt 0 ] && shift
sizes=${*:-25000 50000 100000 200000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A run of n reports in the form attnwatch prints them.
reports() {
    awk -v n="$1" 'BEGIN {
        print "Gain Control client.\n"
        t = 1797638400
        for (i = 0; i < n; i++) {
            print ""
            print strftime("%a %b %e %H:%M:%S %Y", t + 10 * i, 1)
            printf "NPw1:1000.0 NPw2:0.0 CPw1:0.0 CPw2:0.0 GRS:00000000 AmpQ1:%.2f@4 BeatFac:0.00\n", 40 + i % 20
            if (i % 2 == 0)
                printf "agc( maxAmp^2=%.2f + 30.00, att=0)\n", 40 + i % 20
        }
        print "Data: 100\tRetCode: 0"
    }'
}

for n in $sizes; do
    reports "$n" >"$work/in.txt"
    start=$(date +%s.%N)
    TZ=UTC "$attnplot" -o "$work/out.png" "$work/in.txt" >/dev/null
    end=$(date +%s.%N)
    echo "$n $start $end" | awk '{ printf "attnplot: %7d reports (%d idle spans): %.2f s\n", $1, $1 / 2, $3 - $2 }'
done
