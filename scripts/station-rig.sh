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
#   - inside the unit only the log folder and the metrics folder can be
#     written (the switch-in program tries the shared places);
#   - a server that ends the transmission brings a restart after RestartSec;
#   - systemctl stop ends the client with its end report in the journal;
#   - the unit's ExecStartPre gives an empty host as one empty argument; a
#     refused setting fails the start once at err and brings no restart;
#     a server that never answers ends the start at once, a silent one is
#     said in the journal; the switch programs find no password (each once
#     this tree's client has it: "skipped: <why>" before);
#   - unattended upgrades (DEBIAN_FRONTEND=noninteractive) from a package
#     that shipped /etc/default/attnwatch as a conffile, and of an edited
#     file under a changed template, ask nothing, keep the edits and bring
#     a running unit back; so does the move from the simulated package to
#     the station package;
#   - a switch that does not take reaches a webhook receiver through
#     Debian's Alertmanager as AttnwatchSwitchNotTaken within 30 s;
#   - apt-get remove keeps a file attnwatch did not write (/etc/motd) and
#     deletes the metrics file it did; apt-get purge leaves nothing of the
#     package; a fresh install makes the settings from the template;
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

# Checks of what other parts of the client bring: each runs once this
# tree has it (its manual names it) and says "skipped: <why>" before.
client_run_missing="this tree's attnwatch(1) names no ATTNWATCH_ANSWER_TIMEOUT"
client_run_merged() { grep -q ATTNWATCH_ANSWER_TIMEOUT "$src/man/attnwatch.1"; }
client_check_missing="this tree's attnwatch(1) has no --check"
client_check_merged() { grep -q -e '\\-\\-check' "$src/man/attnwatch.1"; }
# radarsim as the README's simulated station runs it, where the tree ships
# its example unit; before, as the rig ran it on its own.
radarsim_example() { [ -f "$src/contrib/radarsim.service" ]; }
if radarsim_example; then control=/run/rs/ctl; else control=ctl; fi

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

# A simulated package of the layout before this one, which shipped
# /etc/default/attnwatch as a conffile (the last commit of that layout),
# made once and kept; the simulated package of these sources as 1.0.1 and
# as 1.0.2 from one build (the settings' template names the version, so
# the two templates differ), and the station package (against a stand-in
# for the vendor's driver) as 1.0.2. Every build with dpkg-buildflags'
# flags, as a package is built.
conffile_commit=9a5755ad73851c9a4a14abc7ecef16c5df1242f0
conffile_debs=$work/debs-conffile-$(echo "$conffile_commit" | cut -c1-12)
rm -f "$debs"/*.deb
sim=$work/build-sim
station=$work/build-station
driver_dir=$work/driver
mkdir -p "$driver_dir"
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
flags=$src/scripts/debian-buildflags.sh
if [ -f "$conffile_debs/radar-station-sim_1.0.0_amd64.deb" ]; then
    say "the conffile layout's package: $conffile_debs (kept from an earlier run)"
elif ! git -C "$src" cat-file -e "$conffile_commit^{commit}" 2>/dev/null; then
    skip "commit $conffile_commit, the last with /etc/default/attnwatch as a conffile, is not in this clone"
else
    rm -rf "$work/src-conffile" "$work/build-conffile" "$conffile_debs"
    mkdir -p "$work/src-conffile"
    step "build the simulated package 1.0.0 of the conffile layout (commit $(echo "$conffile_commit" | cut -c1-12))" \
        conffile-1.0.0.log \
        sh -c "git -C '$src' archive '$conffile_commit' | tar -x -C '$work/src-conffile' &&
            cmake -S '$work/src-conffile' -B '$work/build-conffile' -DCMAKE_BUILD_TYPE=Release \
                -DCMAKE_INSTALL_PREFIX=/usr -DSTATION_TESTS=OFF -DSTATION_BENCH=OFF \
                -DSTATION_PACKAGE_VERSION=1.0.0 &&
            cmake --build '$work/build-conffile' -j $jobs && cd '$work/build-conffile' &&
            cpack -G DEB -B '$conffile_debs.new' && mv '$conffile_debs.new' '$conffile_debs'" || finish
    rm -rf "$work/src-conffile" "$work/build-conffile"
fi
cp "$conffile_debs/radar-station-sim_1.0.0_amd64.deb" "$debs/"
# A build directory kept from a run before the hardening flags starts afresh:
# CMake takes the flags from the environment only into a new cache.
for dir in "$sim" "$station"; do
    grep -qs '^CMAKE_CXX_FLAGS:STRING=.*-fstack-protector-strong' "$dir/CMakeCache.txt" || rm -rf "$dir"
done
step "build the simulated package 1.0.1" sim-1.0.1.log \
    sh -c "'$flags' cmake -S '$src' -B '$sim' -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
            -DSTATION_TESTS=OFF -DSTATION_BENCH=OFF -DSTATION_PACKAGE_VERSION=1.0.1 &&
        cmake --build '$sim' -j $jobs && cd '$sim' && cpack -G DEB -B '$debs'" || finish
step "build the simulated package 1.0.2 (same build, higher version, its template changed)" sim-1.0.2.log \
    sh -c "cmake -DSTATION_PACKAGE_VERSION=1.0.2 '$sim' && cmake --build '$sim' -j $jobs && cd '$sim' && cpack -G DEB -B '$debs'" ||
    finish
step "build the station package 1.0.2 against a stand-in driver" station-1.0.2.log \
    sh -c "cc -shared -fPIC -o '$driver_dir/liblabjack.so' '$src/scripts/u12-stand-in-driver.c' &&
        '$flags' cmake -S '$src' -B '$station' -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
            -DSTATION_TESTS=OFF -DSTATION_BENCH=OFF -DSTATION_PACKAGE_VERSION=1.0.2 \
            -DSTATION_U12_DRIVER='$driver_dir/liblabjack.so' &&
        cmake --build '$station' -j $jobs && cd '$station' && cpack -G DEB -B '$debs'" || finish
for deb in radar-station-sim_1.0.0_amd64.deb radar-station-sim_1.0.1_amd64.deb radar-station-sim_1.0.2_amd64.deb \
        radar-station_1.0.2_amd64.deb; do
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
alertmanager_port=$(free_port $((prometheus_port + 1)))
webhook_port=$(free_port $((alertmanager_port + 1)))
silent_port=$(free_port $((webhook_port + 1)))

cd_debs="cd /var/cache/station-rig"
step "apt-get update (in the container)" apt-update.log inside apt-get update || finish
step "apt-get install ./radar-station-sim_1.0.0_amd64.deb, the conffile layout (in the container)" install-1.0.0.log \
    inside sh -c "$cd_debs && apt-get install -y ./radar-station-sim_1.0.0_amd64.deb" || finish
note "apt installed: $(sed -n 's/^Setting up \([^ ]*\) .*/\1/p' "$logs/install-1.0.0.log" | tr '\n' ' ')"

# Debian's node exporter and Alertmanager, on loopback at ports of their
# own, kept from starting (policy-rc.d) until they have their arguments;
# socat for the webhook receiver and the server that never answers.
printf '#!/bin/sh\nexit 101\n' | inside sh -c 'cat >/usr/sbin/policy-rc.d && chmod 755 /usr/sbin/policy-rc.d'
step "apt-get install -y prometheus-node-exporter prometheus-alertmanager socat (in the container)" monitoring.log \
    inside apt-get install -y --no-install-recommends prometheus-node-exporter prometheus-alertmanager socat || finish
inside rm -f /usr/sbin/policy-rc.d
printf 'ARGS="--web.listen-address=127.0.0.1:%s --collector.textfile.directory=/var/lib/prometheus/node-exporter"\n' \
    "$exporter_port" | inside sh -c 'cat >/etc/default/prometheus-node-exporter'
inside systemctl restart prometheus-node-exporter.service
exporter_up() { inside systemctl is-active --quiet prometheus-node-exporter.service; }
wait_for 10 exporter_up || fail "prometheus-node-exporter runs on 127.0.0.1:$exporter_port"

# The receiver a person reads, as a station routes its alerts (README.md,
# Watching a network of stations), here a webhook of the rig's own on
# loopback that writes every notification it gets, one line each with the
# time it came.
inside install -d -m 0755 /var/lib/rig-webhook
inside sh -c 'cat >/usr/local/bin/rig-webhook && chmod 755 /usr/local/bin/rig-webhook' <<'EOF_HOOK'
#!/bin/bash
# One HTTP request on standard input: its body goes into the log, "200 OK" back.
length=0
while IFS= read -r line; do
    line=${line%$'\r'}
    [ -z "$line" ] && break
    case ${line,,} in content-length:*) length=${line#*:}; length=${length//[!0-9]/} ;; esac
done
body=$(head -c "${length:-0}")
printf '%s %s\n' "$(date +%s.%N)" "$(printf '%s' "$body" | tr '\n' ' ')" >>/var/lib/rig-webhook/received
printf 'HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n'
EOF_HOOK
inside systemd-run --quiet --unit=rig-webhook \
    socat "TCP-LISTEN:$webhook_port,bind=127.0.0.1,reuseaddr,fork" EXEC:/usr/local/bin/rig-webhook
inside sh -c 'cat >/etc/prometheus/alertmanager.yml' <<EOF_AM
# Every alert to the receiver at once: the rig waits for it.
route:
  receiver: rig-webhook
  group_by: [alertname, instance]
  group_wait: 1s
  group_interval: 1s
  repeat_interval: 1h
receivers:
  - name: rig-webhook
    webhook_configs:
      - url: http://127.0.0.1:$webhook_port/
EOF_AM
printf 'ARGS="--web.listen-address=127.0.0.1:%s --cluster.listen-address= --config.file=/etc/prometheus/alertmanager.yml"\n' \
    "$alertmanager_port" | inside sh -c 'cat >/etc/default/prometheus-alertmanager'
inside systemctl restart prometheus-alertmanager.service
alertmanager_up() { inside systemctl is-active --quiet prometheus-alertmanager.service; }
wait_for 10 alertmanager_up || fail "prometheus-alertmanager runs on 127.0.0.1:$alertmanager_port"

unit_is() { [ "$(inside systemctl "$1" attnwatch.service 2>/dev/null)" = "$2" ]; }

# ---- the operator's settings, then the upgrade from the conffile layout --------

# The server, the switch programs of the simulated station, radarsim's
# control socket and the metrics file, set in /etc/default/attnwatch as
# README.md says. radarsim runs 10 times real time: a report of 10 s radar
# time every second, a run of 120 radar seconds in 12 s, in which the level
# rises from 70 to 90 dB and falls back, so that the attenuator goes in and
# out once. The switch-in program is the rig's: it runs radarsim-attn-on,
# then tries the places the unit might write and looks for the password in
# its parent's environment.
password=rig-pass-$$
say "operator: set the server in /etc/default/attnwatch"
inside sed -i \
    -e "s|^#ATTNWATCH_PORT=.*|ATTNWATCH_PORT=$port|" \
    -e 's|^#ATTNWATCH_HOST=.*|ATTNWATCH_HOST=127.0.0.1|' \
    -e 's|^#ATTNWATCH_AVET=.*|ATTNWATCH_AVET=10|' \
    -e "s|^#ATTNWATCH_PASS=.*|ATTNWATCH_PASS=$password|" \
    -e 's|^#ATTNWATCH_ATTN_ON=.*|ATTNWATCH_ATTN_ON=/usr/local/bin/rig-switch-in|' \
    -e 's|^#ATTNWATCH_ATTN_OFF=.*|ATTNWATCH_ATTN_OFF=/usr/bin/radarsim-attn-off|' \
    -e 's|^#ATTNWATCH_METRICS_FILE=|ATTNWATCH_METRICS_FILE=|' \
    /etc/default/attnwatch
printf 'RADARSIM_CONTROL=%s\n' "$control" |
    inside sh -c 'cat >>/etc/default/attnwatch'
grep -v -e '^#' -e '^$' "$root/etc/default/attnwatch" | sed 's/^/           | /'
inside cp /etc/default/attnwatch /root/attnwatch.default.set
kept_settings() { inside cmp -s /etc/default/attnwatch /root/attnwatch.default.set; }
inside sh -c 'cat >/usr/local/bin/rig-switch-in && chmod 755 /usr/local/bin/rig-switch-in' <<EOF_SWITCH
#!/bin/sh
# The rig's switch-in program, run by attnwatch inside its unit. It
# switches first (a switch that does not take: it switches nothing), so
# that the journal's line of the switch comes as soon as with
# radarsim-attn-on itself, then looks around.
status=0
[ -e /etc/rig-switch-broken ] || /usr/bin/radarsim-attn-on || status=\$?
for dir in / /etc /var/tmp /run /run/lock /dev/shm /home /tmp /var/log/attnwatch /var/lib/prometheus/node-exporter; do
    if probe=\$(mktemp -p "\$dir" .rig-probe.XXXXXX 2>/dev/null); then
        rm -f "\$probe"
        echo "rig-probe: writable \$dir"
    fi
done
if tr '\\0' '\\n' </proc/\$PPID/environ 2>/dev/null | grep -q -e '$password'; then
    echo "rig-probe: the password is in /proc/\$PPID/environ"
else
    echo "rig-probe: no password in /proc/\$PPID/environ"
fi
exit \$status
EOF_SWITCH

no_question() { ! grep -q -i -e 'conffile prompt' -e "Configuration file '/etc/default/attnwatch'" "$1"; }
settings_conffile() { inside dpkg-query -W -f='${Conffiles}\n' radar-station-sim | grep -c /etc/default/attnwatch; }
say "the edited settings are a conffile of 1.0.0: $(settings_conffile) record"
# As an unattended upgrade runs it: no terminal, no answer to any question.
step "DEBIAN_FRONTEND=noninteractive apt-get install -y ./radar-station-sim_1.0.1_amd64.deb (from the conffile layout)" \
    install-1.0.1.log inside sh -c "$cd_debs && apt-get install -y ./radar-station-sim_1.0.1_amd64.deb </dev/null"
check "the upgrade from the conffile layout asked nothing" no_question "$logs/install-1.0.1.log"
version() { inside dpkg-query -W -f '${Version}' "$1" 2>/dev/null; }
pkg_state() { inside dpkg-query -W -f '${db:Status-Abbrev}' "$1" 2>/dev/null | tr -d ' '; }
check "radar-station-sim 1.0.1 is installed and configured ($(pkg_state radar-station-sim) $(version radar-station-sim))" \
    [ "$(pkg_state radar-station-sim) $(version radar-station-sim)" = "ii 1.0.1" ]
check "the upgrade from the conffile layout kept the edited /etc/default/attnwatch" kept_settings
check "dpkg no longer holds /etc/default/attnwatch as a conffile ($(settings_conffile) records)" \
    [ "$(settings_conffile)" = 0 ]
mode=$(inside stat -c '%a %U:%G' /etc/default/attnwatch)
check "/etc/default/attnwatch is root's, mode 0600 ($mode)" [ "$mode" = "600 root:root" ]
check "the upgrade left attnwatch.service disabled" unit_is is-enabled disabled
check "the upgrade left attnwatch.service stopped" unit_is is-active inactive

# systemd-analyze verify looks up the unit's Documentation=man:attnwatch(1)
# with man, which a minimal system lacks: --man=no leaves that out (README.md).
verifies() {
    inside systemd-analyze verify "$@" /lib/systemd/system/attnwatch.service >"$logs/verify.log" 2>&1 &&
        [ ! -s "$logs/verify.log" ]
}
if inside sh -c 'command -v man' >/dev/null 2>&1; then
    say "skipped: systemd-analyze verify without man-db: man is in the Debian root"
else
    verifies
    note "without man-db, systemd-analyze verify says: $(head -n 1 "$logs/verify.log")"
    check "without man-db, systemd-analyze verify --man=no passes" verifies --man=no
    [ -s "$logs/verify.log" ] && show "$logs/verify.log"
fi
step "apt-get install -y man-db (in the container)" man-db.log \
    inside apt-get install -y --no-install-recommends man-db || finish
check "systemd-analyze verify /lib/systemd/system/attnwatch.service (in the container)" verifies
[ -s "$logs/verify.log" ] && show "$logs/verify.log"
inside systemd-analyze security attnwatch.service >"$logs/security.log" 2>&1
exposure=$(sed -n 's/.*Overall exposure level for attnwatch.service: \([0-9.]*\).*/\1/p' "$logs/security.log")
check "systemd-analyze security attnwatch.service: exposure ${exposure:-unknown}, at most 3.0" \
    awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 3.0) }'

# ---- radarsim, the server of the test --------------------------------------------

# Where the tree ships radarsim's example unit, the README's steps for the
# simulated station as printed ("The simulated station"): the group of its
# control socket, the unit copied from the package's examples, the
# attnwatch unit given that group; with a drop-in of the rig's own that
# runs radarsim at its pace (10 times real time, a run of 120 radar
# seconds) on a free port. Before, radarsim in /run/rs, a folder that both
# radarsim and attnwatch's account of the run may write, for the switch
# programs' reply sockets.
examples=/usr/share/doc/radar-station-sim/examples
rig_pace="--speed 10 --level-course 70,90,120 --duration 120"
if radarsim_example; then
    radarsim_unit=radarsim.service
    radarsim_logs=/var/log/radarsim
    attnwatch_dropin='[Service]\nSupplementaryGroups=radarsim-ctl prometheus\nRestartSec=5\n'
    inside addgroup --system radarsim-ctl >/dev/null
    start_radarsim() {
        inside cp "$examples/radarsim.service" /etc/systemd/system/ &&
        exec_start=$(inside sed -n 's/^ExecStart=//p' /etc/systemd/system/radarsim.service) &&
        exec_start=$(echo "$exec_start" | sed "s|^/usr/bin/radarsim |/usr/bin/radarsim $rig_pace |; s| 5000 127\.0\.0\.1$| $port 127.0.0.1|") &&
        inside mkdir -p /etc/systemd/system/radarsim.service.d &&
        printf '[Service]\nEnvironment=RADARSIM_PASS=%s\nExecStart=\nExecStart=%s\n' "$password" "$exec_start" |
            inside sh -c 'cat >/etc/systemd/system/radarsim.service.d/rig.conf' &&
        inside systemctl daemon-reload &&
        inside systemctl enable --now radarsim.service
    }
else
    radarsim_unit=rig-radarsim.service
    radarsim_logs=/run/rs/log
    attnwatch_dropin='[Service]\nWorkingDirectory=/run/rs\nReadWritePaths=/run/rs\nSupplementaryGroups=prometheus\nRestartSec=5\n'
    inside install -d -m 1777 /run/rs
    inside install -d -m 0755 /run/rs/log
    start_radarsim() {
        inside systemd-run --quiet --unit=rig-radarsim --property=UMask=0000 \
            --property=WorkingDirectory=/run/rs --setenv=RADARSIM_PASS="$password" \
            /usr/bin/radarsim $rig_pace --control ctl --log-dir /run/rs/log/ "$port" 127.0.0.1
    }
fi
radarsim_up() { inside systemctl is-active --quiet "$radarsim_unit"; }

# ---- the operator's steps -------------------------------------------------------

# What "systemctl edit attnwatch.service" would write: the group that may
# write the node exporter's folder, what the switch programs need of
# radarsim, and a restart 5 s after an end instead of 30 s, to keep the
# rig short.
say "operator: the node exporter's folder lets the group prometheus write"
inside dpkg-statoverride --update --add root prometheus 0775 /var/lib/prometheus/node-exporter
say "operator: systemctl edit attnwatch.service"
inside mkdir -p /etc/systemd/system/attnwatch.service.d
printf "$attnwatch_dropin" | inside sh -c 'cat >/etc/systemd/system/attnwatch.service.d/override.conf'
sed 's/^/           | /' "$root/etc/systemd/system/attnwatch.service.d/override.conf"
inside systemctl daemon-reload

# Debian's Prometheus as the stations' central server would run it, here on
# this machine (it shares the container's network), scraping the node
# exporter every second, with the alert rules as the package ships them,
# evaluated every second, and sending its alerts to the container's
# Alertmanager; its data stays in WORK_DIR.
if ! command -v prometheus >/dev/null 2>&1; then
    say "skipped: the Prometheus server's scrape: prometheus is not installed on this machine"
elif ! command -v curl >/dev/null 2>&1; then
    say "skipped: the Prometheus server's scrape: curl, to ask its HTTP API, is not installed"
else
    rm -rf "$work/prometheus"
    mkdir -p "$work/prometheus"
    cp "$root/usr/share/doc/radar-station-sim/examples/attnwatch-alerts.yml" "$work/prometheus/"
    cat >"$work/prometheus/prometheus.yml" <<EOF_YML
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - attnwatch-alerts.yml
alerting:
  alertmanagers:
    - static_configs:
        - targets: ['127.0.0.1:$alertmanager_port']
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

step "start radarsim as the data server (unit $radarsim_unit, port $port)" radarsim.log start_radarsim ||
    finish
wait_for 10 radarsim_up || { fail "radarsim runs"; inside journalctl -u "$radarsim_unit" --no-pager | tail; finish; }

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
    grep -q -e '^attnwatch: starting switch-in program /usr/local/bin/rig-switch-in: level ' "$logs/journal-notice.log"
check "journalctl -p notice holds no report" \
    sh -c '! grep -q -e "agc(" -e "^NPw1:" "$1"' sh "$logs/journal-notice.log"
inside sh -c "cat $radarsim_logs/*.log" >"$logs/radarsim-logs.txt" 2>&1
switched_log() {
    grep -q 'Attenuator switched in' "$logs/radarsim-logs.txt" &&
        grep -q 'Attenuator switched out' "$logs/radarsim-logs.txt"
}
check "radarsim's logs hold 'Attenuator switched in' and 'Attenuator switched out'" switched_log
sandboxed_switch() {
    inside systemctl show -P DynamicUser,ProtectSystem,NoNewPrivileges attnwatch.service | tr '\n' ' '
}
note "the unit's sandbox while the switches ran: DynamicUser ProtectSystem NoNewPrivileges = $(sandboxed_switch)"

# What the switch-in program found inside the unit: of the places it
# tried, only the log folder and the metrics folder may be writable; no
# file may outlive the run in a place other accounts share.
writable=$(sed -n 's/^rig-probe: writable //p' "$logs/journal.log" | sort -u | tr '\n' ' ')
check "inside the unit only the log folder and the metrics folder are writable (writable: ${writable:-none})" \
    [ "$writable" = "/var/lib/prometheus/node-exporter /var/log/attnwatch " ]
# The password, from a switch program under the same account: /proc of
# its parent, attnwatch.
if client_run_merged; then
    check "the switch program finds no password in /proc/\$PPID/environ" \
        sh -c '! grep -q "^rig-probe: the password is in" "$1" && grep -q "^rig-probe: no password in" "$1"' sh "$logs/journal.log"
else
    say "skipped: the password out of the switch programs' reach: $client_run_missing ($(grep -m 1 '^rig-probe: .*password' "$logs/journal.log"))"
fi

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

# ---- settings checked before the start -----------------------------------------------

# The words of the unit's ExecStartPre after "attnwatch --check", run by a
# unit of the rig's own that prints its arguments: with ATTNWATCH_HOST=
# the host is one empty argument, which the check refuses.
args_line=$(sed -n 's|^ExecStartPre=/usr/bin/attnwatch --check ||p' "$root/lib/systemd/system/attnwatch.service")
inside sh -c 'cat >/usr/local/bin/rig-args && chmod 755 /usr/local/bin/rig-args' <<'EOF_ARGS'
#!/bin/sh
printf '%s' "$#"
for a in "$@"; do printf ' [%s]' "$a"; done
echo
EOF_ARGS
printf 'ATTNWATCH_PORT=5000\nATTNWATCH_HOST=\nATTNWATCH_AVET=10\n' | inside sh -c 'cat >/run/rig-args.env'
printf '[Service]\nType=oneshot\nEnvironmentFile=/run/rig-args.env\nStandardOutput=file:/run/rig-args.out\nExecStart=/usr/local/bin/rig-args %s\n' \
    "$args_line" | inside sh -c 'mkdir -p /run/systemd/system && cat >/run/systemd/system/rig-args.service'
inside systemctl daemon-reload
inside systemctl start rig-args.service
got=$(inside cat /run/rig-args.out 2>&1)
check "the unit's ExecStartPre gives attnwatch --check an empty ATTNWATCH_HOST= as one empty argument ($args_line: $got)" \
    [ "$got" = "3 [5000] [] [10]" ]

# A refused value in /etc/default/attnwatch fails the start once, with its
# line at priority err, and no restart follows (RestartPreventExitStatus=1).
refused_start() {
    inside cp /root/attnwatch.default.set /etc/default/attnwatch
    printf '%s\n' "$1" | inside sh -c 'cat >>/etc/default/attnwatch'
    since=$(date +%s)
    inside systemctl reset-failed attnwatch.service 2>/dev/null
    restarts=$(inside systemctl show -P NRestarts attnwatch.service)
    if inside systemctl start attnwatch.service >/dev/null 2>&1; then
        fail "with $1 the start fails"
        return
    fi
    ok "with $1 the start fails"
    inside journalctl -u attnwatch.service -p err -o cat --no-pager --since "@$since" >"$logs/refused.log" 2>&1
    if grep -q -e "$2" "$logs/refused.log"; then
        ok "journalctl -p err: $(grep -m 1 -e "$2" "$logs/refused.log")"
    else
        fail "journalctl -p err names the refused setting (/$2/)"
        show "$logs/refused.log"
    fi
    # RestartSec=5 (the drop-in): a restart would have come by now.
    sleep 6
    now="$(inside systemctl show -P ActiveState attnwatch.service) $(inside systemctl show -P NRestarts attnwatch.service)"
    check "with $1 no restart follows (state and restarts: $now)" [ "$now" = "failed $restarts" ]
}
if client_check_merged; then
    refused_start ATTNWATCH_ATTN_TIMEOUT=0 '^Setting ATTNWATCH_ATTN_TIMEOUT refused: 0'
    refused_start ATTNWATCH_HOST= '[Hh]ost'
    inside cp /root/attnwatch.default.set /etc/default/attnwatch
    inside systemctl reset-failed attnwatch.service 2>/dev/null
else
    say "skipped: a refused setting fails the start once, at err: $client_check_missing"
fi

# ---- a server that never answers, a server that goes silent ---------------------------

override=/etc/systemd/system/attnwatch.service.d/rig-times.conf
if client_run_merged; then
    inside systemd-run --quiet --unit=rig-silent \
        socat "TCP-LISTEN:$silent_port,bind=127.0.0.1,reuseaddr,fork" SYSTEM:'sleep 3600'
    printf '[Service]\nEnvironment=ATTNWATCH_ANSWER_TIMEOUT=2\n' | inside sh -c "cat >$override"
    inside sed -i "s|^ATTNWATCH_PORT=.*|ATTNWATCH_PORT=$silent_port|" /etc/default/attnwatch
    inside systemctl daemon-reload
    since=$(date +%s)
    t0=$(date +%s.%N)
    inside systemctl start attnwatch.service >/dev/null 2>&1
    took=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    check "a server that accepts and never answers: the start ends within 10 s ($took s), not at TimeoutStartSec" \
        awk -v t="$took" 'BEGIN { exit !(t < 10) }'
    inside journalctl -u attnwatch.service -p err -o cat --no-pager --since "@$since" >"$logs/silent.log" 2>&1
    check "journalctl -p err: attnwatch: run ended: the server did not answer within 2 s" \
        grep -q -E '^attnwatch: run ended: the server did not answer within 2(\.0*)? s$' "$logs/silent.log"
    inside systemctl stop attnwatch.service rig-silent.service
    inside cp /root/attnwatch.default.set /etc/default/attnwatch

    # Mid-run: radarsim stopped (SIGSTOP) for 4 s keeps the connection open
    # and sends nothing.
    printf '[Service]\nEnvironment=ATTNWATCH_SILENCE_WARN=2\n' | inside sh -c "cat >$override"
    inside systemctl daemon-reload
    inside systemctl start attnwatch.service
    wait_for 30 running
    since=$(date +%s)
    inside systemctl kill -s SIGSTOP "$radarsim_unit"
    silence_said() {
        inside journalctl -u attnwatch.service -o cat --no-pager --since "@$since" >"$logs/silence.log" 2>&1
        grep -q -E '^attnwatch: no frame from the server for 2(\.0*)? s; the connection is still open$' "$logs/silence.log"
    }
    check "a server gone silent mid-run: attnwatch: no frame from the server for 2 s; the connection is still open" \
        wait_for 10 silence_said
    inside systemctl kill -s SIGCONT "$radarsim_unit"
    frames_again() { silence_said; grep -q '^attnwatch: frames again after .* s without$' "$logs/silence.log"; }
    check "when frames come again: attnwatch: frames again after <S> s without" wait_for 10 frames_again
    inside rm -f "$override"
    inside systemctl daemon-reload
else
    say "skipped: a server that never answers, a server gone silent: $client_run_missing"
fi

# ---- an edited file and a changed template: the upgrade asks nothing ------------------

# The unit runs; the operator has edited the settings again: a shorter wait
# for a switch to take, and (the rig's own) a switch-in program that
# switches nothing from now on.
inside systemctl start attnwatch.service >/dev/null 2>&1
check "attnwatch.service runs before the upgrade" wait_for 30 running
printf 'ATTNWATCH_SWITCH_WAIT=2\n' | inside sh -c 'cat >>/etc/default/attnwatch'
inside cp /etc/default/attnwatch /root/attnwatch.default.set
inside touch /etc/rig-switch-broken
template=/usr/share/attnwatch/attnwatch.default
inside cp "$template" /root/template.1.0.1
step "DEBIAN_FRONTEND=noninteractive apt-get install -y ./radar-station-sim_1.0.2_amd64.deb (edited file, changed template)" \
    install-1.0.2.log inside sh -c "$cd_debs && apt-get install -y ./radar-station-sim_1.0.2_amd64.deb </dev/null"
check "the upgrade asked nothing" no_question "$logs/install-1.0.2.log"
check "radar-station-sim 1.0.2 is installed and configured ($(pkg_state radar-station-sim) $(version radar-station-sim))" \
    [ "$(pkg_state radar-station-sim) $(version radar-station-sim)" = "ii 1.0.2" ]
template_changed() { ! inside cmp -s "$template" /root/template.1.0.1; }
check "the template changed ($(inside sed -n 3p "$template" | sed 's/^# //'))" template_changed
check "the upgrade kept the edited /etc/default/attnwatch" kept_settings
check "the upgrade restarted the running unit" wait_for 30 running

# ---- a switch that does not take reaches a person -------------------------------------

# The switch-in program switches nothing: after ATTNWATCH_SWITCH_WAIT the
# journal says so and the count in the metrics file grows; Prometheus fires
# AttnwatchSwitchNotTaken, Alertmanager sends it to the receiver.
not_taken_line() {
    inside journalctl -u attnwatch.service -o short-unix --no-pager >"$logs/journal-not-taken.log" 2>&1
    grep -q 'attnwatch: attenuator still 0 dB after the switch-in program ran' "$logs/journal-not-taken.log"
}
received() { inside grep -q '"alertname":"AttnwatchSwitchNotTaken"' /var/lib/rig-webhook/received; }
if [ -z "$prometheus_pid" ]; then
    say "skipped: the alert at the receiver: no Prometheus on this machine"
elif ! wait_for 40 not_taken_line; then
    fail "the journal says the switch did not take (attnwatch: attenuator still 0 dB after the switch-in program ran ...)"
elif ! wait_for 40 received; then
    fail "AttnwatchSwitchNotTaken arrived at the receiver"
    inside cat /var/lib/rig-webhook/received 2>&1 | tail -n 3 | show /dev/stdin
    curl -s "http://127.0.0.1:$prometheus_port/api/v1/alerts" | head -c 600 | show /dev/stdin
else
    said=$(awk '/attnwatch: attenuator still 0 dB after the switch-in program ran/ { print $1; exit }' "$logs/journal-not-taken.log")
    came=$(inside sh -c 'grep "\"alertname\":\"AttnwatchSwitchNotTaken\"" /var/lib/rig-webhook/received | head -n 1' | cut -d ' ' -f 1)
    delay=$(awk -v a="$said" -v b="$came" 'BEGIN { printf "%.1f", b - a }')
    check "AttnwatchSwitchNotTaken arrived at the receiver $delay s after the journal's line (at most 30 s)" \
        awk -v d="$delay" 'BEGIN { exit !(d >= 0 && d <= 30) }'
fi
inside rm -f /etc/rig-switch-broken

# ---- the station package ------------------------------------------------------------

step "apt-get install ./radar-station_1.0.2_amd64.deb (simulated package to station package)" \
    install-station.log inside sh -c "$cd_debs && apt-get install -y ./radar-station_1.0.2_amd64.deb </dev/null"
sim_state=$(inside dpkg-query -W -f '${db:Status-Status}' radar-station-sim 2>/dev/null)
replaced() { [ "$(version radar-station)" = 1.0.2 ] && [ "$sim_state" != installed ]; }
check "radar-station 1.0.2 replaced radar-station-sim (radar-station $(version radar-station), radar-station-sim ${sim_state:-unknown})" \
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

# ---- remove: only a metrics file attnwatch wrote goes --------------------------------

# ATTNWATCH_METRICS_FILE names another program's file, /etc/motd: the
# removal leaves it, and the file attnwatch did write, no longer named.
metrics=/var/lib/prometheus/node-exporter/attnwatch.prom
inside sh -c 'printf "The station of the rig.\n" >/etc/motd && cp /etc/motd /root/motd'
printf 'ATTNWATCH_METRICS_FILE=/etc/motd\n' | inside sh -c 'cat >>/etc/default/attnwatch'
inside cp /etc/default/attnwatch /root/attnwatch.default.set
has_metrics_file() { inside test -f "$metrics"; }
check "the metrics file is there before the removal" has_metrics_file
step "apt-get remove -y radar-station (ATTNWATCH_METRICS_FILE=/etc/motd)" remove-motd.log \
    inside apt-get remove -y radar-station
check "apt-get remove stopped attnwatch" unit_is is-active inactive
check "apt-get remove kept /etc/default/attnwatch" kept_settings
check "apt-get remove kept /etc/motd, which attnwatch did not write" inside cmp -s /etc/motd /root/motd
check "apt-get remove kept $metrics, which the settings do not name" has_metrics_file
# Installed again, the package keeps the file as it is.
step "apt-get install ./radar-station_1.0.2_amd64.deb (again, the settings there)" reinstall.log \
    inside sh -c "$cd_debs && apt-get install -y ./radar-station_1.0.2_amd64.deb </dev/null"
check "the install kept /etc/default/attnwatch" kept_settings
inside sed -i '$d' /etc/default/attnwatch
step "apt-get remove -y radar-station (ATTNWATCH_METRICS_FILE=$metrics)" remove.log inside apt-get remove -y radar-station
no_metrics_file() { ! inside test -e "$metrics"; }
check "apt-get remove took attnwatch's metrics file away (the node exporter serves no stale run)" no_metrics_file

# ---- purge -------------------------------------------------------------------------

inside sh -c "$cd_debs && dpkg-deb -c radar-station_1.0.2_amd64.deb" | awk '{ print $6 }' | sed 's|^\.||; s|/$||' \
    >"$logs/files.list"
step "apt-get purge -y radar-station" purge.log inside apt-get purge -y radar-station
left_over() {
    left=""
    for f in $(cat "$logs/files.list") /etc/default/attnwatch /var/log/attnwatch /var/log/private/attnwatch \
            "$metrics" /etc/systemd/system/attnwatch.service.d /etc/systemd/system/multi-user.target.wants/attnwatch.service; do
        case $f in
            ''|/|/etc|/etc/default|/lib|/lib/systemd|/lib/systemd/system|/usr|/usr/bin|/usr/lib|/usr/share|\
            /usr/share/doc|/usr/share/man|/usr/share/man/man1|/usr/share/lintian|/usr/share/lintian/overrides) continue ;;
        esac
        if inside test -e "$f" || inside test -L "$f"; then left="$left $f"; fi
    done
}
left_over
check "apt-get purge leaves nothing of the package${left:+:$left}" [ -z "$left" ]
state=$(inside dpkg-query -W -f '${db:Status-Status}' radar-station radar-station-sim 2>/dev/null | tr '\n' ' ')
check "dpkg knows neither package any more (${state:-none})" [ -z "$(echo "$state" | tr -d ' ')" ]
load=$(inside systemctl show -P LoadState attnwatch.service)
check "systemd knows no attnwatch.service any more ($load)" [ "$load" = not-found ]

# ---- a fresh install -------------------------------------------------------------------

step "apt-get install ./radar-station_1.0.2_amd64.deb (fresh)" install-fresh.log \
    inside sh -c "$cd_debs && apt-get install -y ./radar-station_1.0.2_amd64.deb </dev/null"
check "a fresh install leaves attnwatch.service disabled" unit_is is-enabled disabled
check "a fresh install leaves attnwatch.service stopped" unit_is is-active inactive
mode=$(inside stat -c '%a %U:%G' /etc/default/attnwatch)
check "a fresh install makes /etc/default/attnwatch, root's, mode 0600 ($mode)" [ "$mode" = "600 root:root" ]
check "a fresh install's /etc/default/attnwatch is the template" inside cmp -s /etc/default/attnwatch "$template"
step "apt-get purge -y radar-station (fresh)" purge-fresh.log inside apt-get purge -y radar-station
left_over
check "apt-get purge leaves nothing of the fresh install${left:+:$left}" [ -z "$left" ]

finish
