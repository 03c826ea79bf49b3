#!/bin/sh
# Builds the Debian package from a fresh build directory and proves it: the
# package says what it is and holds what a station needs, and its programs
# run from where the package puts them. Prints PASS or FAIL last; exit status
# 0 only on PASS.
#
#   scripts/package-test.sh [--apt] [--stand-in-driver] [BUILD_DIR [CMAKE_ARGS...]]
#
# BUILD_DIR must not exist yet or be empty; by default a temporary directory
# is used and removed at the end. CMAKE_ARGS go to the configure step, for
# instance -DSTATION_U12_DRIVER=/usr/local/lib/liblabjack.so.
#
# By default the package is unpacked with "dpkg-deb -x" into a temporary
# root and its programs run from there: nothing outside the temporary
# folder changes. --apt (or PACKAGE_TEST_APT=1) installs it into the live
# system with "apt-get install -y ./file.deb" instead, as root only, and
# removes it again at the end, also when the run is interrupted; apt is not
# used, and the package is unpacked instead, when that would change the
# machine beyond the package itself (another package would be pulled in, a
# package of the same name is installed, or one of its files exists
# already). The list of installed packages must be what it was at the start.
#
# Besides the package, the build is installed with "cmake --install" under
# /usr/local into a staging folder, to see where the U12 driver goes.
#
# --stand-in-driver builds against a stand-in for the real U12 driver, a
# small liblabjack.so made in the temporary folder, to check the package of
# a station build (no liblabjack.so of its own) where no real driver is
# installed.
set -u
# No questions: CI runs without a terminal or standard input.
export DEBIAN_FRONTEND=noninteractive

use_apt=${PACKAGE_TEST_APT:-}
stand_in=""
while [ $# -gt 0 ]; do
    case $1 in
        --apt) use_apt=1 ;;
        --stand-in-driver) stand_in=1 ;;
        --) shift; break ;;
        -*) echo "package-test: unknown option $1"; echo "package-test: FAIL"; exit 1 ;;
        *) break ;;
    esac
    shift
done

src=$(cd "$(dirname "$0")/.." && pwd) || exit 1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/package-test.XXXXXX") || exit 1
# apt reads a local .deb as its unprivileged "_apt" user.
chmod 755 "$tmp"

build=${1:-$tmp/build}
[ $# -gt 0 ] && shift
if [ -e "$build" ] && [ -n "$(ls -A "$build")" ]; then
    echo "package-test: $build is not empty; give a fresh build directory"
    echo "package-test: FAIL"
    rm -rf "$tmp"
    exit 1
fi
mkdir -p "$build" && build=$(cd "$build" && pwd) || exit 1

pkg=""          # package name, once known
installed=0     # 1 from the start of apt-get install until the package is removed

failed=0
ok()   { printf 'ok   - %s\n' "$1"; }
fail() { printf 'FAIL - %s\n' "$1"; failed=$((failed + 1)); }
note() { printf '     %s\n' "$1"; }
skipped() { printf 'skipped: %s\n' "$1"; }
# check DESCRIPTION COMMAND...: ok when the command succeeds.
check() {
    what=$1
    shift
    if "$@"; then ok "$what"; else fail "$what"; fi
}

remove_package() {
    [ "$installed" -eq 1 ] || return 0
    apt-get remove -y "$pkg" >"$tmp/remove.log" 2>&1
    # /etc/default/attnwatch, which postinst made, keeps dpkg's record of
    # the package ("rc") until it is purged; a package that an interrupted
    # install left half-installed is purged too.
    state=$(package_state)
    if [ -n "$state" ] && [ "$state" != not-installed ]; then
        dpkg --purge "$pkg" >>"$tmp/remove.log" 2>&1
    fi
    installed=0
}

cleanup() {
    remove_package
    rm -rf "$tmp"
}
trap cleanup EXIT
# The shell runs a trap once the command in progress has ended, so an
# apt-get install that is under way finishes and is then undone.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

finish() {
    if [ "$failed" -eq 0 ]; then
        echo "package-test: PASS"
        exit 0
    fi
    echo "package-test: FAIL ($failed checks failed)"
    exit 1
}

# Runs a step quietly; on failure shows the end of its output.
step() {
    what=$1
    log=$2
    shift 2
    if "$@" >"$log" 2>&1; then
        ok "$what"
        return 0
    fi
    fail "$what"
    tail -n 30 "$log" | sed 's/^/     | /'
    return 1
}

# Every package dpkg knows of in a state other than not-installed.
installed_packages() {
    dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package} ${Version}\n' 2>/dev/null |
        grep -v '^un' | sort
}

# dpkg's state of the package: empty or not-installed when it is absent.
package_state() {
    dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null
}

# ---- man pages of the sources ----------------------------------------------

check "man pages render without warnings" "$src/scripts/man-lint.sh"

# ---- build and package -----------------------------------------------------

if [ -n "$stand_in" ]; then
    # The stand-in driver of the station checks: every call fails with
    # result code 2, no device; the build takes it for a real driver.
    mkdir -p "$tmp/driver"
    step "stand-in U12 driver $tmp/driver/liblabjack.so" "$tmp/driver.log" \
        cc -shared -fPIC -o "$tmp/driver/liblabjack.so" "$src/scripts/u12-stand-in-driver.c" || finish
    set -- -DSTATION_U12_DRIVER="$tmp/driver/liblabjack.so" "$@"
fi

# With Debian's compiler and linker flags for a package (hardening).
step "configure $build with dpkg-buildflags' flags" "$tmp/configure.log" \
    "$src/scripts/debian-buildflags.sh" cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX=/usr -DSTATION_TESTS=OFF -DSTATION_BENCH=OFF "$@" \
    || finish
step "build" "$tmp/build.log" \
    cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}" || finish
run_cpack() (cd "$build" && cpack -G DEB -B "$build/package")
step "cpack -G DEB" "$tmp/cpack.log" run_cpack || finish

set -- "$build"/package/*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    fail "exactly one .deb in $build/package"
    finish
fi
deb=$1
note "package: $deb"

cache_value() {
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
simulated=$(cache_value STATION_U12_SIMULATED)
pkg=$(cache_value STATION_PACKAGE_NAME)
if [ -z "$pkg" ] && [ "$simulated" = ON ]; then
    pkg=radar-station-sim
elif [ -z "$pkg" ]; then
    pkg=radar-station
fi
case $pkg in
    radar-station) other=radar-station-sim ;;
    *) other=radar-station ;;
esac

# ---- what the package holds ------------------------------------------------

# Every path of the package, and the paths that are not directories.
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./||; s|/$||' >"$tmp/contents"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' >"$tmp/files"
holds() { grep -qx "$1" "$tmp/contents"; }
holds_program() { holds "usr/bin/$1" && holds "usr/share/man/man1/$1.1.gz"; }
# Outside usr/ only the unit (and its folders): the settings file is made
# by postinst.
only_under_usr() {
    ! grep -v -e '^usr/' -e '^usr$' -e '^$' \
        -e '^lib$' -e '^lib/systemd$' -e '^lib/systemd/system$' \
        -e '^lib/systemd/system/attnwatch\.service$' "$tmp/contents"
}
no_samples() { ! grep -q 'station-u12' "$tmp/contents"; }

# What dpkg -I (and apt show) tells of the package.
dpkg-deb -I "$deb" >"$tmp/info"
note "dpkg-deb -I: $(sed -n 's/^ Package: //p' "$tmp/info"), $(sed -n 's/^ Description: //p' "$tmp/info")"
info_has() { grep -q "$1" "$tmp/info"; }
check "package name is $pkg" [ "$(dpkg-deb -f "$deb" Package)" = "$pkg" ]
check "conflicts with and replaces $other" \
    [ "$(dpkg-deb -f "$deb" Conflicts)/$(dpkg-deb -f "$deb" Replaces)" = "$other/$other" ]
if [ "$simulated" = ON ]; then
    check "description says the U12 is simulated" info_has '^ Description: .*U12 simulated'
    check "long description names the simulated driver" info_has '^  The LabJack U12 is simulated'
else
    says_nothing_simulated() { ! grep -qi simulated "$tmp/info"; }
    check "description says nothing of a simulated U12" says_nothing_simulated
fi
check "maintainer is set" [ -n "$(dpkg-deb -f "$deb" Maintainer)" ]
depends=$(dpkg-deb -f "$deb" Depends)
note "Depends: $depends"
case $depends in
    *libc6*) ok "dependencies found by dpkg-shlibdeps (libc6 among them)" ;;
    *)       fail "dependencies found by dpkg-shlibdeps (libc6 among them)" ;;
esac
check "everything lies under usr/, but the unit" only_under_usr
check "holds lib/systemd/system/attnwatch.service" holds lib/systemd/system/attnwatch.service
template=usr/share/attnwatch/attnwatch.default
dpkg-deb -c "$deb" | awk -v f="./$template" '$6 == f { print $1, $2 }' >"$tmp/template.mode"
check "holds the settings' template $template, root's, mode 0644" \
    [ "$(cat "$tmp/template.mode")" = "-rw-r--r-- root/root" ]
mkdir -p "$tmp/control"
dpkg-deb -e "$deb" "$tmp/control"
# An upgrade must never stop at dpkg's question about an edited conffile.
check "has no conffile (postinst makes /etc/default/attnwatch)" [ ! -s "$tmp/control/conffiles" ]
check "has a preinst that takes an earlier package's conffile over" [ -x "$tmp/control/preinst" ]
# The maintainer scripts run under /bin/sh, dash on Debian.
for script in preinst postinst prerm postrm; do
    check "maintainer script $script passes sh -n" sh -n "$tmp/control/$script"
done
for rules in attnwatch-alerts.yml attnwatch-alerts.test.yml; do
    check "holds the alert rules' usr/share/doc/$pkg/examples/$rules" holds "usr/share/doc/$pkg/examples/$rules"
done
no_ldconfig() { ! grep -l ldconfig "$tmp/control"/*; }
check "no maintainer script calls ldconfig" no_ldconfig
check "holds usr/share/doc/$pkg/copyright" holds "usr/share/doc/$pkg/copyright"
check "holds usr/share/doc/$pkg/changelog.gz" holds "usr/share/doc/$pkg/changelog.gz"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
note "Maintainer: $maintainer"
case $maintainer in
    *@localhost*|*root@*) fail "maintainer is no root or localhost address" ;;
    *) ok "maintainer is no root or localhost address" ;;
esac

# Debian's own judge of the package: no error and no warning; overrides
# only those of usr/share/lintian/overrides, each with its reason.
if command -v lintian >/dev/null 2>&1; then
    lintian --no-tag-display-limit --show-overrides --display-info "$deb" >"$tmp/lintian.log" 2>&1
    grep -E '^[EW]: ' "$tmp/lintian.log" >"$tmp/lintian.found"
    sed -n 's/^O: /overridden: /p' "$tmp/lintian.log" | while read -r line; do note "$line"; done
    note "lintian: $(grep -c '^E: ' "$tmp/lintian.found") errors, $(grep -c '^W: ' "$tmp/lintian.found") warnings"
    if [ -s "$tmp/lintian.found" ]; then
        fail "lintian: 0 errors and 0 warnings"
        sed 's/^/     | /' "$tmp/lintian.found"
    else
        ok "lintian: 0 errors and 0 warnings"
    fi
    # Its hardening tags (hardening-no-bindnow, hardening-no-fortify-functions,
    # ...) are information only, but say that a flag of dpkg-buildflags was lost.
    if grep -q '^I: .* hardening-' "$tmp/lintian.log"; then
        fail "lintian: no hardening information tag"
        grep '^I: .* hardening-' "$tmp/lintian.log" | sed 's/^/     | /'
    else
        ok "lintian: no hardening information tag"
    fi
else
    skipped "lintian: lintian is not installed"
fi

for program in attnwatch envprobe beacon-lit beacon-dark; do
    check "holds usr/bin/$program and its man page" holds_program "$program"
done
if holds usr/bin/radarsim; then
    check "holds the man page of radarsim" holds usr/share/man/man1/radarsim.1.gz
fi
for other in $(sed -n 's|^usr/bin/||p' "$tmp/contents"); do
    case $other in
        attnwatch|envprobe|beacon-lit|beacon-dark|radarsim) ;;
        *) check "holds usr/bin/$other and its man page" holds_program "$other" ;;
    esac
done

driver=$(grep '/liblabjack\.so$' "$tmp/contents")
if [ "$simulated" = "ON" ]; then
    # In the package's own folder, where only the tools' run path leads.
    check "holds the simulated driver as usr/lib/$pkg/liblabjack.so, nowhere else" \
        [ "$driver" = "usr/lib/$pkg/liblabjack.so" ]
else
    check "holds no liblabjack.so (built against the real driver)" [ -z "$driver" ]
fi
check "holds none of the contrib samples" no_samples

# cmake --install under /usr/local, the prefix of a build configured
# without one, into a staging folder: a simulated build's driver goes into
# lib/<package>/ there too, never into lib/ or lib/<multiarch>/.
stage=$tmp/stage
if step "cmake --install $build --prefix /usr/local (DESTDIR=$stage)" "$tmp/install-local.log" \
        env DESTDIR="$stage" cmake --install "$build" --prefix /usr/local; then
    find "$stage" -name 'liblabjack.so*' | sed "s|^$stage/||" >"$tmp/local.drivers"
    note "cmake --install put liblabjack.so at: $(tr '\n' ' ' <"$tmp/local.drivers")"
    in_search_path() {
        grep -E '^usr/local/lib/(liblabjack|[^/]*-linux-gnu[^/]*/liblabjack)' "$tmp/local.drivers"
    }
    check "cmake --install writes no liblabjack.so into lib/ or lib/<multiarch>/ of the prefix" \
        eval '! in_search_path'
    if [ "$simulated" = ON ]; then
        check "cmake --install puts the simulated driver into usr/local/lib/$pkg/" \
            [ "$(cat "$tmp/local.drivers")" = "usr/local/lib/$pkg/liblabjack.so" ]
    fi
fi

# ---- install ---------------------------------------------------------------

installed_packages >"$tmp/before"

why_not_apt=""
if [ -z "$use_apt" ]; then
    why_not_apt="the default; --apt installs into the system"
elif [ "$(id -u)" -ne 0 ]; then
    why_not_apt="not running as root"
elif ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg >/dev/null 2>&1; then
    why_not_apt="apt-get or dpkg missing"
elif [ -n "$(package_state)" ] && [ "$(package_state)" != not-installed ]; then
    why_not_apt="package $pkg is on the machine already ($(package_state))"
else
    for f in $(cat "$tmp/files"); do
        if [ -e "/$f" ] || [ -L "/$f" ]; then
            why_not_apt="/$f exists already"
            break
        fi
    done
fi
if [ -z "$why_not_apt" ]; then
    # Only our package may be installed: anything else would stay behind.
    apt-get install -s -y "$deb" >"$tmp/simulate.log" 2>&1
    others=$(sed -n 's/^Inst \([^ ]*\).*/\1/p' "$tmp/simulate.log" | grep -vx "$pkg")
    [ -z "$others" ] || why_not_apt="apt would also install: $(echo "$others" | tr '\n' ' ')"
fi

if [ -z "$why_not_apt" ]; then
    mode=apt
    root=""
    # Marked before apt-get starts: an install that fails or is interrupted
    # half-way is removed as well.
    installed=1
    if ! step "apt-get install -y $deb" "$tmp/install.log" apt-get install -y "$deb"; then
        remove_package
        finish
    fi
else
    mode=extract
    root=$tmp/root
    if [ -n "$use_apt" ]; then
        skipped "apt-get install: $why_not_apt; unpacked instead"
    else
        note "unpacked, apt not used: $why_not_apt"
    fi
    step "dpkg-deb -x into $root" "$tmp/extract.log" dpkg-deb -x "$deb" "$root" || finish
fi
bindir=$root/usr/bin

# ---- run the installed programs --------------------------------------------

# The usage line names the program by its invocation name without the first
# two characters, which gives "attnwatch" for a start as ./attnwatch.
printf 'Gain Control client.\n\nUsage: attnwatch <port> <host> <aveT>\n' >"$tmp/usage.expected"
(cd "$bindir" && ./attnwatch >"$tmp/usage.out" 2>"$tmp/usage.err")
rc=$?
check "attnwatch without arguments exits with 0" [ "$rc" -eq 0 ]
if cmp -s "$tmp/usage.expected" "$tmp/usage.out"; then
    ok "attnwatch without arguments prints banner and usage line"
else
    fail "attnwatch without arguments prints banner and usage line"
    diff "$tmp/usage.expected" "$tmp/usage.out" | sed 's/^/     | /'
fi

# The tools must load the driver that was installed, not the one in the
# build tree: the installed run path is relative to the program.
if [ -n "$driver" ]; then
    want=$(readlink -f "$root/$driver")
    got=$(ldd "$bindir/envprobe" | sed -n 's/.*liblabjack\.so => \([^ ]*\).*/\1/p')
    got=$(readlink -f "$got" 2>/dev/null)
    note "envprobe loads $got"
    check "envprobe loads the installed liblabjack.so" [ "${got:-none}" = "$want" ]
else
    driver_found() { ! ldd "$bindir/envprobe" | grep -q 'liblabjack.* not found'; }
    check "envprobe finds a liblabjack.so" driver_found
fi

# No empty entry in a run path: the loader would read it as the working
# directory.
for program in envprobe beacon-lit beacon-dark; do
    runpath=$(readelf -d "$bindir/$program" 2>/dev/null | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
    case ":$runpath:" in
        ::|*::*) fail "$program: RUNPATH [$runpath] has an empty entry, or none" ;;
        *) ok "$program: RUNPATH [$runpath] has no empty entry" ;;
    esac
done

if [ "$simulated" = "ON" ]; then
    # 2.9815 V is 25 degC at 10 mV/K; 0.8 V and 3.9 V are 0 % and 100 %
    # relative humidity: (0.8/5 - 0.16)/0.0062 and (3.9/5 - 0.16)/0.0062.
    state=$tmp/u12.state
    printf 'AI5 2.9815\nAI6 0.8\nAI7 3.9\nAO0 0.0\nAO1 0.0\n' >"$state"
    printf ' 25.000   0.000 100.000\n' >"$tmp/probe.expected"
    U12SIM_STATE=$state "$bindir/envprobe" >"$tmp/probe.out" 2>"$tmp/probe.err"
    rc=$?
    check "envprobe exits with 0" [ "$rc" -eq 0 ]
    check "envprobe prints 25.000 0.000 100.000 from the state file" \
        cmp -s "$tmp/probe.expected" "$tmp/probe.out"
    check "envprobe prints nothing on standard error" [ ! -s "$tmp/probe.err" ]

    outputs() { awk '$1 == "AO0" || $1 == "AO1" { printf "%s=%g ", $1, $2 }' "$state"; }
    U12SIM_STATE=$state "$bindir/beacon-lit" >"$tmp/lit.out" 2>&1
    check "beacon-lit sets AO0 and AO1 to 5 V" [ "$(outputs)" = "AO0=5 AO1=5 " ]
    U12SIM_STATE=$state "$bindir/beacon-dark" >"$tmp/dark.out" 2>&1
    check "beacon-dark sets AO0 and AO1 to 0 V" [ "$(outputs)" = "AO0=0 AO1=0 " ]
    quiet_beacons() { [ ! -s "$tmp/lit.out" ] && [ ! -s "$tmp/dark.out" ]; }
    check "beacon-lit and beacon-dark print nothing" quiet_beacons
elif [ -n "$stand_in" ]; then
    # The stand-in finds no device: three nan fields, one report per read.
    "$bindir/envprobe" >"$tmp/probe.out" 2>"$tmp/probe.err"
    check "envprobe runs against the stand-in driver and prints nan fields" \
        [ "$(cat "$tmp/probe.out")" = "    nan     nan     nan" ]
    check "envprobe reports the three failed reads" [ "$(grep -c 'result code 2$' "$tmp/probe.err")" = 3 ]
else
    skipped "envprobe and the beacons not run: built against a real driver, which may drive a device"
fi

# Every program and library of the package built with Debian's hardening:
# stack protector, fortified functions, read-only relocations, immediate
# binding, position independent (hardening-check of devscripts; readelf
# where it is missing, for what the dynamic section shows).
set --
for f in $(cat "$tmp/files"); do
    case $f in usr/bin/*|usr/lib/*.so*) [ -L "$root/$f" ] || set -- "$@" "$root/$f" ;; esac
done
if command -v hardening-check >/dev/null 2>&1; then
    for elf in "$@"; do
        name=${elf#"$root/"}
        # Control flow protection (-fcf-protection) is no flag Debian 12's
        # dpkg-buildflags gives; the newer hardening-check asks for it.
        if hardening-check --quiet --nocfprotection "$elf" >"$tmp/hardening.log" 2>&1; then
            ok "hardening-check $name"
        else
            fail "hardening-check $name"
            sed 's/^/     | /' "$tmp/hardening.log"
        fi
    done
else
    note "hardening-check is not installed (devscripts): readelf only"
    for elf in "$@"; do
        name=${elf#"$root/"}
        bound_now() {
            readelf -d "$1" | grep -q -e '(BIND_NOW)' -e '(FLAGS_1).*NOW' && readelf -l "$1" | grep -q GNU_RELRO
        }
        check "$name: RELRO and BIND_NOW (readelf)" bound_now "$elf"
        protected() { readelf --dyn-syms -W "$1" | grep -q -e '__stack_chk_fail' -e '_chk@'; }
        check "$name: stack protector or fortified calls (readelf)" protected "$elf"
    done
fi

# The alert rules' unit tests where the package puts them: the tests name
# the rules' file relative to their own folder.
examples=$root/usr/share/doc/$pkg/examples
if command -v promtool >/dev/null 2>&1; then
    rules_pass() { (cd "$examples" && promtool test rules attnwatch-alerts.test.yml) >"$tmp/promtool.log" 2>&1; }
    if rules_pass; then
        ok "promtool test rules in usr/share/doc/$pkg/examples"
    else
        fail "promtool test rules in usr/share/doc/$pkg/examples"
        tail -n 20 "$tmp/promtool.log" | sed 's/^/     | /'
    fi
else
    skipped "promtool test rules of the installed examples: promtool is not installed"
fi

# The package's own pages only, wherever they were installed.
set --
for page in $(grep '^usr/share/man/man1/.*\.1\.gz$' "$tmp/contents"); do
    set -- "$@" "$root/$page"
done
check "installed man pages render without warnings" "$src/scripts/man-lint.sh" "$@"
manroot=$root/usr/share/man
# Runs a command with man looking only under the root when unpacked.
with_manpath() {
    if [ "$mode" = extract ]; then
        MANPATH=$manroot "$@"
    else
        "$@"
    fi
}
if command -v man >/dev/null 2>&1; then
    man_finds_page() {
        [ "$(with_manpath man -w attnwatch 2>/dev/null)" = "$manroot/man1/attnwatch.1.gz" ]
    }
    check "man finds the installed attnwatch page" man_finds_page
else
    skipped "man finds the installed attnwatch page: man is not installed"
fi

# The installed unit, against the programs and the man page just installed;
# unpacked, a copy of the unit starts the program under the root.
if command -v systemd-analyze >/dev/null 2>&1; then
    unit=$root/lib/systemd/system/attnwatch.service
    if [ "$mode" = extract ]; then
        sed "s|^\(ExecStart[A-Za-z]*=\)/usr/bin/|\1$root/usr/bin/|" "$unit" >"$tmp/attnwatch.service"
        unit=$tmp/attnwatch.service
    fi
    # systemd-analyze verify runs man for the unit's Documentation=; without
    # man (no man-db) it would fail on that alone: --man=no leaves it out.
    verify_man=""
    if ! command -v man >/dev/null 2>&1; then
        verify_man=--man=no
        note "man is not installed: systemd-analyze verify --man=no"
    fi
    unit_verifies() {
        with_manpath systemd-analyze verify $verify_man "$unit" >"$tmp/verify.log" 2>&1 &&
            [ ! -s "$tmp/verify.log" ]
    }
    if unit_verifies; then
        ok "systemd-analyze verify of the installed attnwatch.service"
    else
        fail "systemd-analyze verify of the installed attnwatch.service"
        sed 's/^/     | /' "$tmp/verify.log"
    fi
    # The sandbox's figure: 0 is the tightest, 10 a unit without any.
    systemd-analyze security --offline=true "$unit" >"$tmp/security.log" 2>&1
    exposure=$(sed -n 's/.*Overall exposure level for attnwatch.service: \([0-9.]*\).*/\1/p' "$tmp/security.log")
    note "systemd-analyze security: exposure ${exposure:-unknown}"
    check "systemd-analyze security: exposure at most 3.0" \
        awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 3.0) }'
else
    skipped "systemd-analyze verify and security of attnwatch.service: systemd-analyze is not installed"
fi

# ---- remove and compare ----------------------------------------------------

if [ "$mode" = apt ]; then
    remove_package
    state=$(package_state)
    check "apt-get remove -y $pkg leaves no package state" \
        [ "${state:-not-installed}" = not-installed ]
    left=""
    for f in $(cat "$tmp/files"); do
        if [ -e "/$f" ] || [ -L "/$f" ]; then left="$left /$f"; fi
    done
    check "no file of the package is left${left:+:$left}" [ -z "$left" ]
fi
installed_packages >"$tmp/after"
if cmp -s "$tmp/before" "$tmp/after"; then
    ok "installed packages are as before"
else
    fail "installed packages are as before"
    diff "$tmp/before" "$tmp/after" | sed 's/^/     | /'
fi

note "mode: $mode"
finish
