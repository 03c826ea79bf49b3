# The Debian package's name, version and private library folder, decided once
# the U12 driver is chosen (u12sim/CMakeLists.txt): the tools' run path needs
# the folder, the install rules and CPack need all three. Included by both,
# in their own scopes; it only sets variables.

set(STATION_PACKAGE_NAME "" CACHE STRING
    "Name of the Debian package; empty: radar-station, or radar-station-sim with the simulated U12 driver")
# A package of the same sources with a higher version (a rebuild for a
# station, the upgrade test) needs no edit of the project's version.
set(STATION_PACKAGE_VERSION "${PROJECT_VERSION}" CACHE STRING
    "Version of the Debian package; empty: the project's version")
set(STATION_PACKAGE_MAINTAINER "Radar station maintainers <radar-station@example.org>"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")

if(STATION_PACKAGE_NAME)
    set(STATION_PACKAGE "${STATION_PACKAGE_NAME}")
elseif(STATION_U12_SIMULATED)
    set(STATION_PACKAGE radar-station-sim)
else()
    set(STATION_PACKAGE radar-station)
endif()
if(STATION_PACKAGE_VERSION)
    set(STATION_VERSION "${STATION_PACKAGE_VERSION}")
else()
    set(STATION_VERSION "${PROJECT_VERSION}")
endif()

# The simulated driver lives in a folder of the package's own, relative to
# the prefix, outside the loader's search path (lib/ and lib/<multiarch>/):
# only the tools find it, through their run path, and a real driver that a
# station installs later is never shadowed by it.
set(STATION_PACKAGE_LIBDIR "lib/${STATION_PACKAGE}")
