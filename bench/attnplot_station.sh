#!/bin/sh
# attnplot on a simulated station of growing spans: an hour, a day, a week,
# a month and a year of attnwatch's output at aveT 10 s, with a daily level
# course that passes both thresholds in winter and neither in summer, a
# switch that does not take for an hour every fifth day, silences and
# suspensions of the server, and a restart of the server each week. Prints one line per span: reports, the
# wall-clock seconds and peak resident memory of attnplot (GNU time), on
# one core (taskset -c CORE). Asserts nothing.
#   bench/attnplot_station.sh [ATTNPLOT] [CORE] [SPANS...]
# SPANS are names (hour day week month year) or report counts. With
# ATTNPLOT_KEEP=folder the inputs and pictures are kept there.
set -eu
attnplot=${1:-build/release/attnplot/attnplot}
[ $# -gt 0 ] && shift
core=${1:-3}
[ $# -gt 0 ] && shift
spans=${*:-hour day week month year}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
keep=${ATTNPLOT_KEEP:-}

# n reports in the form attnwatch prints them, standard error mixed in
# (journalctl -o cat).
station() {
    awk -v n="$1" 'BEGIN {
        srand(7)
        t = 1797638400; att = 0; stuck = 0; starts = 0; warned = 0
        banner()
        for (i = 0; i < n; i++) {
            t += 10
            day = (t % 86400) / 86400
            # Echo level: a daily cycle around 80 dB whose swing grows
            # from 4 dB in winter to 28 dB in summer, with noise.
            season = sin(2 * 3.14159265 * (t - 1797638400) / 31557600 + 1.2)
            e = 80 + (8 + 6 * season) * sin(2 * 3.14159265 * day) + 3 * (rand() - 0.5)
            # Every 7 days a restart of the server, every 6 days a
            # silence of 10 minutes, every 10 days a suspension of an hour.
            if (i > 0 && i % 60480 == 0) { restart(); continue }
            if (i % 51840 == 1000) { silence(); continue }
            suspended = (i % 86400 >= 2000 && i % 86400 < 2360)
            if (i % 86400 == 2000) { print "SERVER: Transmission suspended!"; param() }
            if (i % 86400 == 2360) param()
            # Every fifth day the switch sticks for an hour as the level
            # rises through the switch-in threshold.
            stuck = (int(t / 86400) % 5 == 1 && day > 0.01 && day < 0.055)
            report(e, suspended)
        }
        print "Data: 100\tRetCode: 0"
        print "attnwatch: run ended: the server ended the transmission"
    }
    function banner() {
        print "Gain Control client.\n\nHost: sim  Port: -1"
        print "Connected to Radarserver\n\nData client accepted\nConnected to Radarserver"
        param()
    }
    function param() {
        print "Initialization Client Structure: \nHTotal: 100\nPol: 1\nAttn: " att "\n"
    }
    function restart() {
        print "Data: 100\tRetCode: 0"
        print "attnwatch: run ended: the server closed the connection"
        banner()
    }
    function silence() {
        print "attnwatch: no frame from the server for 60 s; the connection is still open"
        t += 600
        print "attnwatch: frames again after 600 s without"
    }
    function report(e, idle,    q, lvl) {
        lvl = e - att
        q = lvl - 35
        print ""
        print strftime("%a %b %e %H:%M:%S %Y", t, 1)
        printf "NPw1:1000.0 NPw2:0.0 CPw1:0.0 CPw2:0.0 GRS:00000000 AmpQ1:%.2f@4 BeatFac:0.00\n", q
        if (idle)
            return
        printf "agc( maxAmp^2=%.2f + 30.00, att=%d)\n", lvl - 30, att
        dir = ""
        if (att == 0 && lvl > 83) dir = "in"
        if (att == 10 && lvl < 68) dir = "out"
        if (dir == "") {
            if (warned)
                printf "attnwatch: attenuator now %d dB after the switch-%s program ran %d times\n", att, last, starts
            starts = 0; warned = 0
            return
        }
        printf "attnwatch: starting switch-%s program /home/data/bin/SwitchAttn10%s: level %.2f dB %s %.2f dB at attenuation %d dB\n", dir, dir == "in" ? "on" : "off", lvl, dir == "in" ? "above" : "below", dir == "in" ? 83 : 68, att
        starts++; last = dir
        if (stuck) {
            if (starts == 6 && !warned) {
                printf "attnwatch: attenuator still %d dB after the switch-%s program ran %d times; check the switch and its wiring\n", att, dir, starts
                warned = 1
            }
            return
        }
        if (warned)
            printf "attnwatch: attenuator now %d dB after the switch-%s program ran %d times\n", 10 - att, dir, starts
        att = 10 - att; starts = 0; warned = 0
    }'
}

for span in $spans; do
    case $span in
        hour) n=360 ;;
        day) n=8640 ;;
        week) n=60480 ;;
        month) n=259200 ;;
        year) n=3153600 ;;
        *) n=$span ;;
    esac
    station "$n" >"$work/$span.txt"
    best=""
    for run in 1 2 3; do
        TZ=UTC /usr/bin/time -f '%e %M' -o "$work/time" taskset -c "$core" "$attnplot" -o "$work/$span.png" \
            "$work/$span.txt" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
        best=$(printf '%s\n%s\n' "$best" "$(cat "$work/time")" | awk 'NF { if (b == "" || $1 < b) { b = $1; m = $2 } } END { print b, m }')
    done
    echo "$span $n $(wc -c <"$work/$span.txt") $best" |
        awk '{ printf "attnplot: %-5s %8d reports (%4.0f MB of input): %6.2f s, peak RSS %4.0f MB (best of 3)\n", $1, $2, $3 / 1e6, $4, $5 / 1024 }'
    if [ -n "$keep" ]; then
        cp "$work/$span.txt" "$work/$span.png" "$keep/"
    fi
done
