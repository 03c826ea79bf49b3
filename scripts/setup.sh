#!/bin/sh
# Installs the Debian packages the build and the programs need beyond a
# fresh machine's toolchain, when they are missing:
#   gnuplot-nox     draws attnplot's pictures
#   prometheus      promtool, which checks the sample alert rules
#                   (scripts/promtool-check.sh) and the metrics file
#   debootstrap, systemd-container
#                   the station rig's Debian root and its container
#   lintian         Debian's checks of the package
#   dpkg-dev        dpkg-buildflags, the package's hardening flags
#                   (scripts/debian-buildflags.sh)
#   devscripts      hardening-check, which checks them in the package
#   prometheus-alertmanager
#                   amtool, which checks the README's Alertmanager route
#                   (the station rig installs Alertmanager in its container)
# attnwatch's notifications of the service manager need no package: the
# client sends them itself.
# Checks each with dpkg-query and runs apt-get only for what is missing,
# through sudo when not root. Says what it does.
set -eu

packages="gnuplot-nox prometheus debootstrap systemd-container lintian dpkg-dev devscripts prometheus-alertmanager"

missing=""
for p in $packages; do
    if [ "$(dpkg-query -W -f '${db:Status-Status}' "$p" 2>/dev/null)" != "installed" ]; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    echo "setup: installed already: $packages"
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    echo "setup: missing:$missing; run as root, or install sudo" >&2
    exit 1
fi

echo "setup: installing:$missing"
# shellcheck disable=SC2086  # one word per package
$as_root apt-get update
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
