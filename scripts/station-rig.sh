#!/bin/sh
# The station's way of running attnwatch, tried where it will live: a Debian
# bookworm root booted with systemd in a container, the package installed by
# apt with real dependency resolution, radarsim as the data server, and the
# operator's steps of README.md ("Installing", "Under systemd"). Checked from
# here with systemctl and journalctl run in the container's namespaces:
#
#   - a fresh install leaves attnwatch.service disabled and stopped;
#   - with the server down the unit never becomes active; once the server
#     is up it is active (running) only after the registration (READY=1);
#   - systemctl status shows the STATUS= level text, the journal the level
#     reports, and the switch programs switch radarsim's attenuator in and
#     out from inside the hardened unit;
#   - a server that ends the transmission brings a restart after RestartSec;
#   - systemctl stop ends the client with its end report in the journal;
#   - an upgrade to a higher version, and from the simulated package to the
#     station package, keeps /etc/default/attnwatch;
#   - apt-get purge leaves nothing of the package;
#   - attnplot draws the run from "journalctl -u attnwatch -o cat";
#   - Debian's node exporter in the container serves attnwatch's metrics
#     file (textfile collector): its level, attenuation and switch counts
#     equal what attnwatch printed in the journal at that time, and change
#     as radarsim switches; Debian's Prometheus, run here as a station's
#     central server would, scrapes it and answers for
#     attnwatch_attenuation_db.
#
#   scripts/station-rig.sh [WORK_DIR]        default: build/station-rig
#
# The debootstrapped root is kept in WORK_DIR/base (about 40 s to a few
# minutes to make, once); every run boots a fresh copy of it. Needs root,
# debootstrap, systemd-nspawn, namespaces and the network to the Debian
# mirror that this machine's apt sources name; where one is missing the rig
# prints "skipped: <why>" and exits with 0. Each step is printed with the
# seconds since the start; PASS or FAIL last, exit status 0 only on PASS
# (or skipped).
set -u
export DEBIAN_FRONTEND=noninteractive
export LC_ALL=C

src=$(cd "$(dirname "$0")/.." && pwd) || exit 1
work=${1:-$src/build/station-rig}
mkdir -p "$work" && work=$(cd "$work" && pwd) || exit 1
base=$work/base
root=$work/root
debs=$work/debs
logs=$work/logs

start=$(date +%s.%N)
elapsed() { awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%6.1fs", b - a }'; }
say()  { printf '[%s] %s\n' "$(elapsed)" "$1"; }
failed=0
ok()   { printf '[%s] ok   - %s\n' "$(elapsed)" "$1"; }
fail() { printf '[%s] FAIL - %s\n' "$(elapsed)" "$1"; failed=$((failed + 1)); }
note() { printf '           %s\n' "$1"; }
show() { sed 's/^/           | /' "$1"; }
check() {
    what=$1
    shift
    if "$@"; then ok "$what"; else fail "$what"; fi
}
skip() {
    printf '[%s] skipped: %s\n' "$(elapsed)" "$1"
    echo "station-rig: skipped"
    exit 0
}

nspawn_pid=""
leader=""
prometheus_pid=""
cleanup() {
    if [ -n "$prometheus_pid" ] && kill -0 "$prometheus_pid" 2>/dev/null; then
        kill "$prometheus_pid" 2>/dev/null
        wait "$prometheus_pid" 2>/dev/null
    fi
    prometheus_pid=""
    if [ -n "$leader" ] && kill -0 "$leader" 2>/dev/null; then
        nsenter -t "$leader" -a systemctl poweroff >/dev/null 2>&1
        i=0
        while [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null && [ $i -lt 100 ]; do
            sleep 0.2
            i=$((i + 1))
        done
    fi
    if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
        kill "$nspawn_pid" 2>/dev/null
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

finish() {
    cleanup
    leader=""
    nspawn_pid=""
    if [ "$failed" -eq 0 ]; then
        # The booted copy goes; a failed run leaves it for a look.
        rm -rf "$root"
        say "station-rig: PASS"
        exit 0
    fi
    say "station-rig: FAIL ($failed checks failed)"
    exit 1
}

# Runs a step quietly into a log of its own; on failure shows its end.
step() {
    what=$1
    log=$logs/$2
    shift 2
    say "$what"
    if "$@" >"$log" 2>&1; then
        return 0
    fi
    fail "$what"
    tail -n 30 "$log" | sed 's/^/           | /'
    return 1
}

# ---- can this machine boot the container? ----------------------------------

[ "$(id -u)" -eq 0 ] || skip "the rig needs root (debootstrap, systemd-nspawn)"
for program in debootstrap systemd-nspawn nsenter unshare cmake cpack cc; do
    command -v "$program" >/dev/null 2>&1 || skip "$program is not installed"
done
unshare --mount --pid --uts --ipc --fork true 2>/dev/null ||
    skip "no namespaces for a container (unshare --mount --pid --uts --ipc failed)"

# The mirror of this machine's own apt sources: the bookworm suite of
# deb.debian.org or whatever mirror the station uses.
mirror_of_sources() {
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
             {
                 uri = ""; suites = ""
                 for (i = 1; i <= NF; i++) {
                     if ($i ~ /^URIs:/) { uri = $i; sub(/^URIs:[ \t]*/, "", uri); sub(/[ \t].*/, "", uri) }
                     if ($i ~ /^Suites:/) suites = " " $i " "
                 }
                 if (uri != "" && suites ~ /[ \t]bookworm[ \t]/) { print uri; exit }
             }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -n 's/^deb[ \t]\{1,\}\(\[[^]]*\][ \t]\{1,\}\)\{0,1\}\([^ \t]*\)[ \t]\{1,\}bookworm[ \t].*/\2/p' "$f"
    done
}
mirror=$(mirror_of_sources | head -n 1)
[ -n "$mirror" ] || skip "no bookworm mirror in /etc/apt/sources.list or /etc/apt/sources.list.d/"
say "mirror: $mirror"

mkdir -p "$logs" "$debs"

# ---- the Debian root, made once ----------------------------------------------

if [ -d "$base" ]; then
    say "Debian root: $base (kept from an earlier run)"
else
    rm -rf "$base.new"
    say "debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus bookworm $base $mirror"
    if ! debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus \
            bookworm "$base.new" "$mirror" >"$logs/debootstrap.log" 2>&1; then
        tail -n 5 "$logs/debootstrap.log" | sed 's/^/           | /'
        rm -rf "$base.new"
        if grep -q -i -e 'Failed getting release file' -e 'Temporary failure resolving' \
                -e 'Could not resolve' -e 'Network is unreachable' "$logs/debootstrap.log"; then
            skip "no network to the mirror $mirror (debootstrap could not fetch bookworm)"
        fi
        fail "debootstrap of bookworm from $mirror"
        finish
    fi
    # Only a complete root is kept.
    mv "$base.new" "$base"
    say "debootstrap done"
fi

# ---- the packages ------------------------------------------------------------

# The simulated package as version 1.0.0 and as 1.0.1 from one build, and
# the station package (against a stand-in for the vendor's driver) as 1.0.1.
rm -f "$debs"/*.deb
sim=$work/build-sim
station=$work/build-station
driver_dir=$work/driver
mkdir -p "$driver_dir"
jobs=$(nproc 2>/dev/null || echo 2)
step "build the simulated package 1.0.0" sim-1.0.0.log \
    sh -c "cmake -S '$src' -B '$sim' -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
            -DSTATION_TESTS=OFF -DSTATION_BENCH=OFF -DSTATION_PACKAGE_VERSION=1.0.0 &&
        cmake --build '$sim' -j $jobs && cd '$sim' && cpack -G DEB -B '$debs'" || finish
step "build the simulated package 1.0.1 (same build, higher version)" sim-1.0.1.log \
    sh -c "cmake -DSTATION_PACKAGE_VERSION=1.0.1 '$sim' && cmake --build '$sim' && cd '$sim' && cpack -G DEB -B '$debs'" ||
    finish
step "build the station package 1.0.1 against a stand-in driver" station-1.0.1.log \
    sh -c "cc -shared -fPIC -o '$driver_dir/liblabjack.so' '$src/scripts/u12-stand-in-driver.c' &&
        cmake -S '$src' -B '$station' -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
            -DSTATION_TESTS=OFF -DSTATION_BENCH=OFF -DSTATION_PACKAGE_VERSION=1.0.1 \
            -DSTATION_U12_DRIVER='$driver_dir/liblabjack.so' &&
        cmake --build '$station' -j $jobs && cd '$station' && cpack -G DEB -B '$debs'" || finish
for deb in radar-station-sim_1.0.0_amd64.deb radar-station-sim_1.0.1_amd64.deb radar-station_1.0.1_amd64.deb; do
    [ -f "$debs/$deb" ] || { fail "package $deb was made"; finish; }
done
say "packages: $(cd "$debs" && echo *.deb)"

# ---- boot ------------------------------------------------------------------------

rm -rf "$root"
step "copy the Debian root for this run" copy.log cp -a "$base" "$root" || finish
# apt in the container uses the same mirror; the packages are handed in
# where apt's unprivileged user can read them.
printf 'deb %s bookworm main\n' "$mirror" >"$root/etc/apt/sources.list"
mkdir -p "$root/var/cache/station-rig"
cp "$debs"/*.deb "$root/var/cache/station-rig/"
chmod -R a+rX "$root/var/cache/station-rig"
# The stand-in driver goes where the vendor's driver goes on a station,
# /usr/local/lib, which the loader searches: the station package's tools
# find it there after their own folder and the build's driver folder (not
# in the container). A path under the work folder would not do: a clone
# under /tmp is hidden by the container's own /tmp.
mkdir -p "$root/usr/local/lib"
cp "$driver_dir/liblabjack.so" "$root/usr/local/lib/"
ldconfig -r "$root"

say "systemd-nspawn -D $root --register=no --keep-unit -b"
systemd-nspawn -D "$root" --register=no --keep-unit -b >"$logs/boot.log" 2>&1 </dev/null &
nspawn_pid=$!

# Runs a command in the container, in all the namespaces of its PID 1.
inside() {
    nsenter -t "$leader" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C \
        DEBIAN_FRONTEND=noninteractive SYSTEMD_PAGER= SYSTEMD_COLORS=0 "$@"
}
# wait_for SECONDS COMMAND...: polls every 0.2 s until the command succeeds.
wait_for() {
    limit=$1
    shift
    deadline=$(awk -v t="$(date +%s.%N)" -v s="$limit" 'BEGIN { printf "%.1f", t + s }')
    while ! "$@" >/dev/null 2>&1; do
        if awk -v t="$(date +%s.%N)" -v d="$deadline" 'BEGIN { exit !(t > d) }'; then
            return 1
        fi
        sleep 0.2
    done
    return 0
}

container_leader() {
    leader=$(pgrep -P "$nspawn_pid" 2>/dev/null | head -n 1)
    [ -n "$leader" ] && [ "$(cat /proc/"$leader"/comm 2>/dev/null)" = systemd ]
}
booted() {
    state=$(inside systemctl is-system-running 2>/dev/null)
    [ "$state" = running ] || [ "$state" = degraded ]
}
if ! wait_for 30 container_leader; then
    tail -n 20 "$logs/boot.log" | sed 's/^/           | /'
    if grep -q -i -e 'permission' -e 'not permitted' -e 'namespace' -e 'cgroup' "$logs/boot.log"; then
        skip "this machine cannot boot the container: $(grep -i -m 1 -e 'permission' -e 'not permitted' -e 'namespace' -e 'cgroup' "$logs/boot.log")"
    fi
    fail "the container's systemd started"
    finish
fi
if ! wait_for 60 booted; then
    fail "the container booted (systemctl is-system-running: $(inside systemctl is-system-running 2>&1))"
    finish
fi
say "booted: systemd is PID 1 of the container (host PID $leader), $(inside systemctl is-system-running)"

# ---- install ---------------------------------------------------------------------

# Free TCP ports on this machine, for radarsim, the node exporter and
# Prometheus: the container shares the machine's network.
port_in_use() {
    if command -v ss >/dev/null 2>&1; then
        ss -Htln "sport = :$1" | grep -q .
    else
        grep -q ":$(printf '%04X' "$1") 00000000:0000 0A" /proc/net/tcp /proc/net/tcp6 2>/dev/null
    fi
}
free_port() {
    p=$1
    while port_in_use "$p"; do p=$((p + 1)); done
    echo "$p"
}
port=$(free_port $((20000 + $$ % 20000)))
exporter_port=$(free_port $((port + 1)))
prometheus_port=$(free_port $((exporter_port + 1)))

cd_debs="cd /var/cache/station-rig"
step "apt-get update (in the container)" apt-update.log inside apt-get update || finish
step "apt-get install ./radar-station-sim_1.0.0_amd64.deb (in the container)" install-1.0.0.log \
    inside sh -c "$cd_debs && apt-get install -y ./radar-station-sim_1.0.0_amd64.deb" || finish
note "apt installed: $(sed -n 's/^Setting up \([^ ]*\) .*/\1/p' "$logs/install-1.0.0.log" | tr '\n' ' ')"

# A station reads manuals with man-db; systemd-analyze verify runs "man"
# for the unit's Documentation=man:attnwatch(1).
step "apt-get install -y man-db (in the container)" man-db.log \
    inside apt-get install -y --no-install-recommends man-db || finish

# Debian's node exporter, on loopback at a port of its own; kept from
# starting (policy-rc.d) until it has its arguments.
printf '#!/bin/sh\nexit 101\n' | inside sh -c 'cat >/usr/sbin/policy-rc.d && chmod 755 /usr/sbin/policy-rc.d'
step "apt-get install -y prometheus-node-exporter (in the container)" node-exporter.log \
    inside apt-get install -y --no-install-recommends prometheus-node-exporter || finish
inside rm -f /usr/sbin/policy-rc.d
printf 'ARGS="--web.listen-address=127.0.0.1:%s --collector.textfile.directory=/var/lib/prometheus/node-exporter"\n' \
    "$exporter_port" | inside sh -c 'cat >/etc/default/prometheus-node-exporter'
inside systemctl restart prometheus-node-exporter.service
exporter_up() { inside systemctl is-active --quiet prometheus-node-exporter.service; }
wait_for 10 exporter_up || fail "prometheus-node-exporter runs on 127.0.0.1:$exporter_port"

unit_is() { [ "$(inside systemctl "$1" attnwatch.service 2>/dev/null)" = "$2" ]; }
check "a fresh install leaves attnwatch.service disabled" unit_is is-enabled disabled
check "a fresh install leaves attnwatch.service stopped" unit_is is-active inactive
verifies() {
    inside systemd-analyze verify /lib/systemd/system/attnwatch.service >"$logs/verify.log" 2>&1 &&
        [ ! -s "$logs/verify.log" ]
}
check "systemd-analyze verify /lib/systemd/system/attnwatch.service (in the container)" verifies
[ -s "$logs/verify.log" ] && show "$logs/verify.log"
inside systemd-analyze security attnwatch.service >"$logs/security.log" 2>&1
exposure=$(sed -n 's/.*Overall exposure level for attnwatch.service: \([0-9.]*\).*/\1/p' "$logs/security.log")
check "systemd-analyze security attnwatch.service: exposure ${exposure:-unknown}, at most 3.0" \
    awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 3.0) }'
mode=$(inside stat -c '%a %U:%G' /etc/default/attnwatch)
check "/etc/default/attnwatch is root's, mode 0600 ($mode)" [ "$mode" = "600 root:root" ]

# ---- radarsim, the server of the test --------------------------------------------

# radarsim in /run/rs: its control socket "ctl" and the switch programs'
# reply sockets live there, named relative to that folder, which both
# radarsim (root) and attnwatch's account of the run may write.
inside install -d -m 1777 /run/rs
inside install -d -m 0755 /run/rs/log
start_radarsim() {
    inside systemd-run --quiet --unit=rig-radarsim --property=UMask=0000 \
        --property=WorkingDirectory=/run/rs \
        /usr/bin/radarsim --speed 10 --level-course 70,90,120 --duration 120 \
        --control ctl --log-dir /run/rs/log/ "$port" 127.0.0.1
}
radarsim_up() { inside systemctl is-active --quiet rig-radarsim.service; }

# ---- the operator's steps -------------------------------------------------------

# The server, the switch programs of the simulated station, radarsim's
# control socket and the metrics file, set in /etc/default/attnwatch as
# README.md says. radarsim runs 10 times real time: a report of 10 s radar
# time every second, a run of 120 radar seconds in 12 s, in which the level
# rises from 70 to 90 dB and falls back, so that the attenuator goes in and
# out once.
say "operator: set the server in /etc/default/attnwatch"
inside cp /etc/default/attnwatch /root/attnwatch.default.packaged
inside sed -i \
    -e "s|^#ATTNWATCH_PORT=.*|ATTNWATCH_PORT=$port|" \
    -e 's|^#ATTNWATCH_HOST=.*|ATTNWATCH_HOST=127.0.0.1|' \
    -e 's|^#ATTNWATCH_AVET=.*|ATTNWATCH_AVET=10|' \
    -e 's|^#ATTNWATCH_ATTN_ON=.*|ATTNWATCH_ATTN_ON=/usr/bin/radarsim-attn-on|' \
    -e 's|^#ATTNWATCH_ATTN_OFF=.*|ATTNWATCH_ATTN_OFF=/usr/bin/radarsim-attn-off|' \
    -e 's|^#ATTNWATCH_METRICS_FILE=|ATTNWATCH_METRICS_FILE=|' \
    /etc/default/attnwatch
printf 'RADARSIM_CONTROL=ctl\n' | inside sh -c 'cat >>/etc/default/attnwatch'
grep -v -e '^#' -e '^$' "$root/etc/default/attnwatch" | sed 's/^/           | /'
# What "systemctl edit attnwatch.service" would write: the switch programs
# work in radarsim's folder, and a restart comes 5 s after an end instead
# of 30 s, to keep the rig short.
say "operator: the node exporter's folder lets the group prometheus write"
inside dpkg-statoverride --update --add root prometheus 0775 /var/lib/prometheus/node-exporter
say "operator: systemctl edit attnwatch.service (WorkingDirectory, ReadWritePaths, SupplementaryGroups, RestartSec)"
inside mkdir -p /etc/systemd/system/attnwatch.service.d
printf '[Service]\nWorkingDirectory=/run/rs\nReadWritePaths=/run/rs\nSupplementaryGroups=prometheus\nRestartSec=5\n' |
    inside sh -c 'cat >/etc/systemd/system/attnwatch.service.d/override.conf'
sed 's/^/           | /' "$root/etc/systemd/system/attnwatch.service.d/override.conf"
inside systemctl daemon-reload
inside cp /etc/default/attnwatch /root/attnwatch.default.set

# Debian's Prometheus as the stations' central server would run it, here on
# this machine (it shares the container's network), scraping the node
# exporter every second; its data stays in WORK_DIR.
if ! command -v prometheus >/dev/null 2>&1; then
    say "skipped: the Prometheus server's scrape: prometheus is not installed on this machine"
elif ! command -v curl >/dev/null 2>&1; then
    say "skipped: the Prometheus server's scrape: curl, to ask its HTTP API, is not installed"
else
    rm -rf "$work/prometheus"
    mkdir -p "$work/prometheus"
    cat >"$work/prometheus/prometheus.yml" <<EOF_YML
global:
  scrape_interval: 1s
scrape_configs:
  - job_name: radar-station
    params:
      collect[]: [textfile]
    static_configs:
      - targets: ['127.0.0.1:$exporter_port']
EOF_YML
    say "prometheus on 127.0.0.1:$prometheus_port, scraping the container's node exporter every second"
    prometheus --config.file="$work/prometheus/prometheus.yml" \
        --storage.tsdb.path="$work/prometheus/data" \
        --web.listen-address="127.0.0.1:$prometheus_port" >"$logs/prometheus.log" 2>&1 &
    prometheus_pid=$!
fi

# With the server down attnwatch cannot register: the start fails, and the
# unit waits to restart instead of becoming active.
say "operator: systemctl enable --now attnwatch.service (the server is down)"
inside systemctl enable --now attnwatch.service >"$logs/enable.log" 2>&1
enable_rc=$?
show "$logs/enable.log"
check "with the server down, systemctl enable --now reports the start failed" [ "$enable_rc" -ne 0 ]
sub=$(inside systemctl show -P SubState attnwatch.service)
active=$(inside systemctl show -P ActiveState attnwatch.service)
check "with the server down, the unit is not active ($active/$sub)" [ "$active" != active ]

step "start radarsim as the data server (unit rig-radarsim, port $port)" radarsim.log start_radarsim ||
    finish
wait_for 10 radarsim_up || { fail "radarsim runs"; inside journalctl -u rig-radarsim --no-pager | tail; finish; }

running() { [ "$(inside systemctl show -P ActiveState,SubState attnwatch.service | tr '\n' /)" = active/running/ ]; }
if wait_for 30 running; then
    ok "attnwatch.service is active (running) once the server is up"
else
    fail "attnwatch.service is active (running) once the server is up"
    inside systemctl status attnwatch.service --no-pager | show /dev/stdin
fi
restarts_before=$(inside systemctl show -P NRestarts attnwatch.service)
# READY=1: systemd's "Started" line of the run comes after the server's
# answer to the registration, which attnwatch writes on standard error.
inside journalctl -u attnwatch.service -o short-monotonic --no-pager >"$logs/journal-start.log"
registered_then_started() {
    awk '/Data client .* registered/ { reg = NR }
         /Started attnwatch.service/ { if (reg) { ok = 1; exit } }
         END { exit !ok }' "$logs/journal-start.log"
}
check "active only after the registration (the answer precedes systemd's Started line)" registered_then_started

status_shows_level() {
    inside systemctl status attnwatch.service --no-pager -n 0 >"$logs/status.log" 2>&1
    grep -q 'Status: "Level [0-9.-]* dB' "$logs/status.log"
}
if wait_for 20 status_shows_level; then
    ok "systemctl status attnwatch shows the level"
    note "$(grep 'Status:' "$logs/status.log" | sed 's/^ *//')"
else
    fail "systemctl status attnwatch shows the level"
    show "$logs/status.log"
fi

# ---- the attenuator, switched from inside the hardened unit ---------------------

journal() { inside journalctl -u attnwatch.service -o cat --no-pager; }

# ---- the metrics, against the journal, while the run goes on -----------------

# The node exporter's answer for the textfile collector, from a reader in
# the container (bash's /dev/tcp; the container has no curl).
scrape() {
    inside bash -c 'exec 3<>/dev/tcp/127.0.0.1/'"$exporter_port"' &&
        printf "GET /metrics?collect%%5B%%5D=textfile HTTP/1.0\r\nHost: localhost\r\n\r\n" >&3 &&
        cat <&3'
}
# What the journal says at a moment: reports, the level of the latest
# (the two terms of its attenuator line), the attenuation of the latest
# parameter block, and the switch programs that ran, each way.
journal_state() {
    awk '/^agc\( maxAmp\^2=/ { n++; line = $0; sub(/^agc\( maxAmp\^2=/, "", line)
                                split(line, t, /[ ,]+/); level = t[1] + t[3] }
         /^Attn: / { att = $2 }
         /radarsim-attn-on: attenuator in, 10 dB/ { sw_in++ }
         /radarsim-attn-off: attenuator out, 0 dB/ { sw_out++ }
         /RetCode:/ { ends++ }
         END { printf "reports=%d level=%.2f att=%s in=%d out=%d ends=%d\n",
                      n, level, att, sw_in, sw_out, ends }'
}
metric() {
    awk -v name="$1" '$1 == name { print $2; exit }' "$2"
}
metrics_state() {
    printf 'level=%s att=%s in=%s out=%s registered=%s\n' \
        "$(metric attnwatch_level_db "$1")" "$(metric attnwatch_attenuation_db "$1")" \
        "$(metric 'attnwatch_switch_programs_started_total{direction="in"}' "$1")" \
        "$(metric 'attnwatch_switch_programs_started_total{direction="out"}' "$1")" \
        "$(metric attnwatch_registered "$1")"
}
field() { echo "$2" | tr ' ' '\n' | sed -n "s/^$1=//p"; }

# A snapshot counts when the journal did not change while the node exporter
# was asked: then the file it read was the one of that journal state.
say "metrics: the node exporter's answers against the journal, until the run ends"
: >"$logs/metrics-snapshots.txt"
consistent=0
mismatched=0
seen=""
deadline=$(awk -v t="$(date +%s)" 'BEGIN { print t + 40 }')
while [ "$(date +%s)" -lt "$deadline" ]; do
    before=$(journal | journal_state)
    scrape >"$logs/scrape.txt" 2>&1
    after=$(journal | journal_state)
    [ "$(field ends "$after")" -ge 1 ] && break
    [ "$before" = "$after" ] && [ "$(field reports "$after")" -gt 0 ] || continue
    m=$(metrics_state "$logs/scrape.txt")
    consistent=$((consistent + 1))
    echo "journal $after | metrics $m" >>"$logs/metrics-snapshots.txt"
    if awk -v a="$(field level "$after")" -v b="$(field level "$m")" 'BEGIN { d = a - b; exit !(d < 0.011 && d > -0.011) }' &&
            [ "$(field att "$after")" = "$(field att "$m")" ] &&
            [ "$(field in "$after")" = "$(field in "$m")" ] && [ "$(field out "$after")" = "$(field out "$m")" ]; then
        :
    else
        mismatched=$((mismatched + 1))
    fi
    # The sequence of attenuation and switch counts the metrics went through.
    state="$(field att "$m")/$(field in "$m")/$(field out "$m")"
    case " $seen " in *" $state "*) ;; *) seen="$seen $state" ;; esac
    sleep 0.2
done
note "snapshots: $consistent consistent; states att/in/out:$seen"
all_equal() { [ "$consistent" -ge 3 ] && [ "$mismatched" -eq 0 ]; }
check "metrics equal the journal in every consistent snapshot ($consistent, $mismatched differ)" all_equal
[ "$mismatched" -eq 0 ] || grep -v '^$' "$logs/metrics-snapshots.txt" | tail -n 5 | show /dev/stdin
check "metrics changed as radarsim switched: attenuation/in/out 0/0/0, then 10/1/0, then 0/1/1 (seen:$seen)" \
    [ "$(echo "$seen" | sed 's/^ //')" = "0/0/0 10/1/0 0/1/1" ]

# The run has ended (radarsim ended the transmission); until the restart,
# 5 s later, the file holds the run's end.
after=$(journal | journal_state)
scrape >"$logs/scrape-end.txt" 2>&1
m=$(metrics_state "$logs/scrape-end.txt")
note "at the end of the run: journal $after; metrics $m"
end_matches() {
    [ "$(field registered "$m")" = 0 ] && [ "$(field level "$m")" = NaN ] &&
        [ "$(field att "$m")" = "$(field att "$after")" ] &&
        [ "$(field in "$m")" = "$(field in "$after")" ] && [ "$(field out "$m")" = "$(field out "$after")" ]
}
check "after the run: not registered, no level, attenuation and switch counts as in the journal" end_matches

if [ -n "$prometheus_pid" ]; then
    query() {
        curl -s --get "http://127.0.0.1:$prometheus_port/api/v1/query" --data-urlencode "query=$1" |
            sed -n 's/.*"value":\[[0-9.]*,"\([^"]*\)"\].*/\1/p'
    }
    prometheus_saw_end() { [ "$(query 'attnwatch_registered{job="radar-station"}')" = 0 ]; }
    if wait_for 4 prometheus_saw_end; then
        att_now=$(query 'attnwatch_attenuation_db{job="radar-station"}')
        att_max=$(query 'max_over_time(attnwatch_attenuation_db{job="radar-station"}[2m])')
        prometheus_agrees() { [ "$att_now" = "$(field att "$m")" ] && [ "$att_max" = 10 ]; }
        check "Prometheus answers attnwatch_attenuation_db $att_now, as the node exporter ($(field att "$m")); 10 at its highest ($att_max)" \
            prometheus_agrees
    else
        fail "Prometheus scraped the end of the run (attnwatch_registered 0)"
        tail -n 5 "$logs/prometheus.log" | show /dev/stdin
    fi
fi

switched_in_and_out() {
    journal >"$logs/journal.log" 2>&1
    awk '/radarsim-attn-on: attenuator in, 10 dB/ && !i { i = NR }
         i && /att=10/ && !a10 { a10 = NR }
         a10 && /radarsim-attn-off: attenuator out, 0 dB/ && !o { o = NR }
         o && /att=0/ { found = 1; exit }
         END { exit !found }' "$logs/journal.log"
}
if wait_for 40 switched_in_and_out; then
    ok "the switch programs ran in the unit and switched radarsim's attenuator in (att=10) and out (att=0)"
else
    fail "the switch programs ran in the unit and switched radarsim's attenuator in (att=10) and out (att=0)"
    grep -e 'radarsim-attn' -e 'attenuator' "$logs/journal.log" | tail -n 10 | show /dev/stdin
fi
reports=$(grep -c 'agc(' "$logs/journal.log")
check "the journal holds the level reports ($reports lines 'agc(')" [ "$reports" -gt 10 ]
# The journal's priorities, from attnwatch's prefixes: the failures of the
# start with the server down are errors, the program starts notices, and
# no report reaches either.
inside journalctl -u attnwatch.service -o cat --no-pager -p err >"$logs/journal-err.log" 2>&1
inside journalctl -u attnwatch.service -o cat --no-pager -p notice >"$logs/journal-notice.log" 2>&1
check "journalctl -p err finds the failed connection and its end line" \
    grep -q -e '^Connection failed!$' "$logs/journal-err.log"
check "journalctl -p err finds 'run ended: the connection to the server failed'" \
    grep -q -e '^attnwatch: run ended: the connection to the server failed$' "$logs/journal-err.log"
check "journalctl -p err holds no report and no program start" \
    sh -c '! grep -q -e "agc(" -e "attnwatch: starting switch-" "$1"' sh "$logs/journal-err.log"
check "journalctl -p notice finds the program starts" \
    grep -q -e '^attnwatch: starting switch-in program /usr/bin/radarsim-attn-on: level ' "$logs/journal-notice.log"
check "journalctl -p notice holds no report" \
    sh -c '! grep -q -e "agc(" -e "^NPw1:" "$1"' sh "$logs/journal-notice.log"
inside sh -c 'cat /run/rs/log/*.log' >"$logs/radarsim-logs.txt" 2>&1
switched_log() {
    grep -q 'Attenuator switched in' "$logs/radarsim-logs.txt" &&
        grep -q 'Attenuator switched out' "$logs/radarsim-logs.txt"
}
check "radarsim's logs hold 'Attenuator switched in' and 'Attenuator switched out'" switched_log
sandboxed_switch() {
    inside systemctl show -P DynamicUser,ProtectSystem,NoNewPrivileges attnwatch.service | tr '\n' ' '
}
note "the unit's sandbox while the switches ran: DynamicUser ProtectSystem NoNewPrivileges = $(sandboxed_switch)"

# ---- the server ends: restart after RestartSec ---------------------------------

# radarsim ends the transmission after 600 radar seconds (10 s here);
# attnwatch ends with its end report and the unit comes back 5 s later.
restarted() { [ "$(inside systemctl show -P NRestarts attnwatch.service)" -gt "$restarts_before" ] && running; }
if wait_for 40 restarted; then
    ok "a server that ended the transmission made the unit restart"
else
    fail "a server that ended the transmission made the unit restart"
fi
inside journalctl -u attnwatch.service -o short-unix --no-pager >"$logs/journal-restart.log"
# From the last end report before the last start to that start.
gap=$(awk '/RetCode:/ { e = $1 } /Started attnwatch.service/ && e { g = $1 - e }
           END { if (g != "") printf "%.1f", g }' "$logs/journal-restart.log")
check "the restart came after RestartSec=5 (${gap:-no} s after the end report)" \
    awk -v g="${gap:-0}" 'BEGIN { exit !(g >= 5 && g < 15) }'

# ---- stop -------------------------------------------------------------------------

ends_before=$(journal | grep -c 'RetCode:')
step "systemctl stop attnwatch.service" stop.log inside systemctl stop attnwatch.service
journal >"$logs/journal.log" 2>&1
ends_after=$(grep -c 'RetCode:' "$logs/journal.log")
result="$(inside systemctl show -P ActiveState attnwatch.service) $(inside systemctl show -P Result attnwatch.service)"
check "systemctl stop ends it cleanly ($result)" [ "$result" = "inactive success" ]
check "its end report is in the journal ($ends_before end reports before the stop, $ends_after after)" \
    [ "$ends_after" -gt "$ends_before" ]
note "last lines of the run: $(tail -n 2 "$logs/journal.log" | tr '\n' '|')"

# ---- the picture -------------------------------------------------------------------

if inside sh -c 'journalctl -u attnwatch -o cat | attnplot -o /root/level-course.png' >"$logs/attnplot.log" 2>&1 &&
        [ "$(head -c 4 "$root/root/level-course.png" | od -An -c | tr -d ' ')" = '211PNG' ]; then
    cp "$root/root/level-course.png" "$work/level-course.png"
    ok "attnplot drew the run from journalctl -u attnwatch -o cat: $work/level-course.png"
else
    fail "attnplot drew the run from journalctl -u attnwatch -o cat"
    show "$logs/attnplot.log"
fi

# ---- upgrades keep the settings ----------------------------------------------------

# The unit is enabled: an upgrade restarts it, with the operator's settings.
kept_settings() { inside cmp -s /etc/default/attnwatch /root/attnwatch.default.set; }
version() { inside dpkg-query -W -f '${Version}' "$1" 2>/dev/null; }
step "apt-get install ./radar-station-sim_1.0.1_amd64.deb (upgrade)" install-1.0.1.log \
    inside sh -c "$cd_debs && apt-get install -y ./radar-station-sim_1.0.1_amd64.deb"
check "radar-station-sim is at version 1.0.1 ($(version radar-station-sim))" [ "$(version radar-station-sim)" = 1.0.1 ]
check "the upgrade kept /etc/default/attnwatch" kept_settings
check "the upgrade restarted the enabled unit" wait_for 30 running

step "apt-get install ./radar-station_1.0.1_amd64.deb (simulated package to station package)" \
    install-station.log inside sh -c "$cd_debs && apt-get install -y ./radar-station_1.0.1_amd64.deb"
sim_state=$(inside dpkg-query -W -f '${db:Status-Status}' radar-station-sim 2>/dev/null)
replaced() { [ "$(version radar-station)" = 1.0.1 ] && [ "$sim_state" != installed ]; }
check "radar-station 1.0.1 replaced radar-station-sim (radar-station $(version radar-station), radar-station-sim ${sim_state:-unknown})" \
    replaced
check "the station package kept /etc/default/attnwatch" kept_settings
no_sim_driver() { ! inside sh -c 'ls /usr/lib/radar-station-sim/liblabjack.so' >/dev/null 2>&1; }
check "the simulated driver is gone" no_sim_driver
inside envprobe >"$logs/envprobe.out" 2>"$logs/envprobe.err"
check "the station package's envprobe loads the driver ($(cat "$logs/envprobe.out"))" \
    grep -q 'nan' "$logs/envprobe.out"
check "the station package's unit runs attnwatch" wait_for 30 running
# The simulated package is left with dpkg's record of it ("config-files");
# its purge leaves the settings, the unit's enabling and its drop-in, which
# the station package has taken over.
step "apt-get purge -y radar-station-sim (its record)" purge-sim.log inside apt-get purge -y radar-station-sim
check "the purge of radar-station-sim kept /etc/default/attnwatch" kept_settings
kept_unit_settings() {
    inside test -L /etc/systemd/system/multi-user.target.wants/attnwatch.service &&
        inside test -f /etc/systemd/system/attnwatch.service.d/override.conf
}
check "the purge of radar-station-sim kept the unit enabled and its drop-in" kept_unit_settings
check "attnwatch still runs" running

# ---- purge -------------------------------------------------------------------------

inside dpkg-query -L radar-station >"$logs/files.list" 2>/dev/null
step "apt-get remove -y radar-station" remove.log inside apt-get remove -y radar-station
check "apt-get remove stopped attnwatch" unit_is is-active inactive
check "apt-get remove kept /etc/default/attnwatch" kept_settings
no_metrics_file() { ! inside test -e /var/lib/prometheus/node-exporter/attnwatch.prom; }
check "apt-get remove took the metrics file away (the node exporter serves no stale run)" no_metrics_file
step "apt-get purge -y radar-station" purge.log inside apt-get purge -y radar-station
left=""
for f in $(cat "$logs/files.list") /etc/default/attnwatch /var/log/attnwatch /var/log/private/attnwatch \
        /var/lib/prometheus/node-exporter/attnwatch.prom \
        /etc/systemd/system/attnwatch.service.d /etc/systemd/system/multi-user.target.wants/attnwatch.service; do
    case $f in
        /|/etc|/etc/default|/lib|/lib/systemd|/lib/systemd/system|/usr|/usr/bin|/usr/lib|/usr/share|\
        /usr/share/doc|/usr/share/man|/usr/share/man/man1|/usr/share/lintian|/usr/share/lintian/overrides) continue ;;
    esac
    if inside test -e "$f" || inside test -L "$f"; then left="$left $f"; fi
done
check "apt-get purge leaves nothing of the package${left:+:$left}" [ -z "$left" ]
state=$(inside dpkg-query -W -f '${db:Status-Status}' radar-station radar-station-sim 2>/dev/null | tr '\n' ' ')
check "dpkg knows neither package any more (${state:-none})" [ -z "$(echo "$state" | tr -d ' ')" ]
load=$(inside systemctl show -P LoadState attnwatch.service)
check "systemd knows no attnwatch.service any more ($load)" [ "$load" = not-found ]

finish
