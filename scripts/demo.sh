#!/bin/sh
# The closed-loop station demo: radarsim plays the radar data server,
# attnwatch follows its stream, and the switch programs put radarsim's
# simulated 10 dB attenuator in and out when attnwatch starts them.
#
# Builds what it needs in build/release, runs in a temporary folder on a
# local socket at 60 times real time (600 s of radar time in about 10 s),
# and removes the folder at the end. Last, attnplot draws the level course
# of the run into build/demo-level-course.png.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
root=$(pwd)
bin="$root/build/release"

work=$(mktemp -d "${TMPDIR:-/tmp}/station-demo.XXXXXX")
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== building attnwatch, radarsim, the switch programs and attnplot (build/release)"
if ! { cmake --preset release && cmake --build --preset release --target \
        attnwatch radarsim radarsim-attn-on radarsim-attn-off attnplot; } >"$work/build.log" 2>&1; then
    cat "$work/build.log"
    exit 1
fi

cd "$work"
# Local socket paths hold at most 13 characters, so both are relative to
# the working folder; the switch programs inherit it and RADARSIM_CONTROL
# from attnwatch.
export RADARSIM_CONTROL=ctl
export ATTNWATCH_ATTN_ON="$bin/radarsim/radarsim-attn-on"
export ATTNWATCH_ATTN_OFF="$bin/radarsim/radarsim-attn-off"

"$bin/radarsim/radarsim" --once --speed 60 --duration 600 --level-course 70,90,600 \
    --log-dir . -1 sim &
server=$!
i=0
while [ ! -S sim ]; do
    i=$((i + 1))
    if [ "$i" -gt 100 ]; then
        echo "radarsim did not start" >&2
        exit 1
    fi
    sleep 0.05
done

echo "== attnwatch -1 sim 20   (level course 70 -> 90 -> 70 dB over 600 s, reports every 20 s)"
# Both streams, as the journal keeps them, also go to a file for attnplot.
"$bin/src/attnwatch" -1 sim 20 2>&1 | tee attnwatch.out
wait "$server"
server=""

echo
echo "== radarsim's own log of the run (rdsrv.log)"
grep -A1 'SERVER MESSAGE' rdsrv.log | grep -v -e 'SERVER MESSAGE' -e '^--'

picture="$root/build/demo-level-course.png"
echo
echo "== attnplot: the level course of this run"
"$bin/attnplot/attnplot" --size 900x540 -o "$picture" attnwatch.out
echo "picture: $picture"
