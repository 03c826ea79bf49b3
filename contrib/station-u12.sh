#!/bin/sh
# Sample station script for the LabJack U12 tools: the warning signal and a
# time-stamped record of temperature and humidity. Adapt it to the station.
#
#   station-u12.sh on            warning signal on  (beacon-lit)
#   station-u12.sh off           warning signal off (beacon-dark)
#   station-u12.sh probe         one line: UTC time, temperature, humidity x2
#   station-u12.sh log [FILE]    append that line to FILE
#                                (default $STATION_LOG_DIR/envprobe.log)
#
# The tools themselves always exit with status 0; this script looks at what
# they print and exits with 1 when a read or a switch failed, so that cron
# mails and systemd logs show it. Only one U12 call runs at a time: the
# device serves one program at once, so the calls wait for a lock file.
#
# Settings (environment):
#   STATION_U12_BIN   directory of the tools; default: found through PATH
#   STATION_LOG_DIR   default /home/ops/WORK/OBS/Logs
#   STATION_U12_LOCK  default /run/lock/station-u12.lock
#
# Example crontab lines of the operator account:
#   */5 * * * *  /usr/local/bin/station-u12.sh log
#   @reboot      /usr/local/bin/station-u12.sh off
set -u

log_dir=${STATION_LOG_DIR:-/home/ops/WORK/OBS/Logs}
lock=${STATION_U12_LOCK:-/run/lock/station-u12.lock}

tool() {
    if [ -n "${STATION_U12_BIN:-}" ]; then
        printf '%s/%s\n' "$STATION_U12_BIN" "$1"
    else
        printf '%s\n' "$1"
    fi
}

# Runs a tool under the lock; its standard output goes to standard output.
# Fails when the tool could not start or did not end with 0, or wrote
# anything on standard error (the tools report a refused driver call there).
locked() {
    errfile=$(mktemp) || return 1
    (
        flock -w 30 9 || { echo "station-u12: $lock stayed busy" >&2; exit 1; }
        "$@"
    ) 9>>"$lock" 2>"$errfile"
    rc=$?
    err=$(cat "$errfile")
    rm -f "$errfile"
    [ "$rc" -eq 0 ] && [ -z "$err" ] && return 0
    [ -n "$err" ] && printf '%s\n' "$err" >&2
    [ "$rc" -ne 0 ] && echo "station-u12: $1 ended with status $rc" >&2
    return 1
}

beacon() {
    locked "$(tool "$1")"
}

probe() {
    line=$(locked "$(tool envprobe)") || return 1
    case $line in
        *nan*) echo "station-u12: envprobe read no value: $line" >&2; return 1 ;;
    esac
    printf '%s %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$line"
}

case ${1:-} in
    on)    beacon beacon-lit ;;
    off)   beacon beacon-dark ;;
    probe) probe ;;
    log)   file=${2:-$log_dir/envprobe.log}
           line=$(probe) || exit 1
           printf '%s\n' "$line" >>"$file" ;;
    *)     echo "usage: ${0##*/} on | off | probe | log [FILE]" >&2
           exit 2 ;;
esac
