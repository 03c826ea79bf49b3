#!/bin/sh
# Runs a command with the compiler and linker flags Debian builds its
# packages with, as dpkg-buildflags gives them with every hardening
# feature (DEB_BUILD_MAINT_OPTIONS=hardening=+all unless set): a stack
# protector (-fstack-protector-strong), fortified libc calls
# (-D_FORTIFY_SOURCE=2), format checks (-Wformat -Werror=format-security),
# read-only relocations and immediate binding (-Wl,-z,relro -Wl,-z,now).
# For the first cmake of a package's build directory, which takes CFLAGS,
# CXXFLAGS and LDFLAGS from the environment into its cache:
#
#   scripts/debian-buildflags.sh cmake -S . -B build -DCMAKE_INSTALL_PREFIX=/usr ...
#
# CMake reads no CPPFLAGS, so they go in front of CFLAGS and CXXFLAGS, as
# debhelper does for CMake. The presets (release, asan, tsan) do not use it.
set -eu

if ! command -v dpkg-buildflags >/dev/null 2>&1; then
    echo "debian-buildflags: dpkg-buildflags is not installed (Debian package dpkg-dev)" >&2
    exit 1
fi
[ $# -gt 0 ] || { echo "usage: debian-buildflags.sh COMMAND [ARGUMENTS...]" >&2; exit 2; }

DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}
export DEB_BUILD_MAINT_OPTIONS
cppflags=$(dpkg-buildflags --get CPPFLAGS)
CFLAGS="$cppflags $(dpkg-buildflags --get CFLAGS)"
CXXFLAGS="$cppflags $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS
exec "$@"
