#!/bin/sh
# What other thresholds would have done over a month, end to end and timed:
# radarsim --fast sends a synthetic month (2,592,000 frames at one frame a
# second of radar time, a daily level course), attnwatch follows it with the
# thresholds given and averages over 10 s (259,200 reports), and attnplot
# draws the month. radarsim's simulated attenuator follows attnwatch's
# switch programs (radarsim-attn-on/-off over its control socket), so the
# month is also the run of a station with those thresholds. Prints the
# times and peak memory of each part; asserts nothing.
#
# Usage: bench/month_thresholds.sh [BUILD [LEVEL_IN LEVEL_OUT [FRAMES]]]
#   BUILD      the build folder (build/release)
#   LEVEL_IN   ATTNWATCH_LEVEL_IN (80); LEVEL_OUT ATTNWATCH_LEVEL_OUT (65),
#              which attnwatch wants at least 10 dB below LEVEL_IN
#   FRAMES     frames of the run (2592000, a month)
# attnwatch's standard output and error go to one file, as attnplot reads
# them: the start lines on standard error name the thresholds it draws.
# The picture and attnwatch's output stay in the temporary folder named at
# the end.
set -eu
build=$(cd "${1:-build/release}" && pwd)
level_in=${2:-80}
level_out=${3:-65}
frames=${4:-2592000}
course=60,90,86400 # 60 to 90 dB and back once a day

dir=$(mktemp -d /tmp/month-thresholds.XXXXXX)
cd "$dir"
now() { date +%s.%N; }

start=$(now)
/usr/bin/time -f "%e %U %S %M" -o radarsim.time "$build/radarsim/radarsim" --fast --once \
    --frames "$frames" --level-course "$course" --control ctl --log-dir . -1 month.sock \
    > radarsim.out 2>&1 &
sim=$!
while [ ! -S month.sock ] || [ ! -S ctl ]; do sleep 0.01; done
RADARSIM_CONTROL=ctl ATTNWATCH_LEVEL_IN=$level_in ATTNWATCH_LEVEL_OUT=$level_out \
    ATTNWATCH_ATTN_ON="$build/radarsim/radarsim-attn-on" \
    ATTNWATCH_ATTN_OFF="$build/radarsim/radarsim-attn-off" ATTNWATCH_LOG_DIR=. \
    /usr/bin/time -f "%e %U %S %M" -o attnwatch.time "$build/src/attnwatch" -1 month.sock 10 \
    > month.txt 2>&1
wait $sim
watched=$(now)
/usr/bin/time -f "%e %U %S %M" -o attnplot.time "$build/attnplot/attnplot" -o month.png month.txt
drawn=$(now)

part() { # name, time file: elapsed, user+system CPU, peak RSS
    awk -v n="$1" '{printf "%-22s %8.2f s elapsed %8.2f s CPU %8d KB peak RSS\n", n, $1, $2 + $3, $4}' "$2"
}
echo "frames: $frames, thresholds in $level_in dB, out $level_out dB, averaging time 10 s"
echo "reports: $(grep -c '^agc(' month.txt), switch programs started: $(grep -c 'starting switch' month.txt || true)"
part radarsim radarsim.time
part attnwatch attnwatch.time
part attnplot attnplot.time
awk -v a="$start" -v b="$watched" -v c="$drawn" 'BEGIN {
    printf "radarsim and attnwatch: %.2f s; attnplot: %.2f s; end to end: %.2f s\n", b - a, c - b, c - a }'
echo "picture and output: $dir"
