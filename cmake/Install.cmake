# Installation and Debian packaging of the station programs.
#
#   cmake --install <build>                 programs, man pages and, in a
#                                           simulated build, the U12 driver
#   cmake --install <build> --component contrib
#                                           sample service unit and station
#                                           script into the documentation dir
#   cpack -G DEB --config <build>/CPackConfig.cmake
#                                           the Debian package
#
# Included at the end of the top-level list file, so every target exists by
# now; targets that another part of the tree does not (yet) define are
# skipped rather than failing the configuration.

include(GNUInstallDirs)

set(STATION_PACKAGE_NAME "" CACHE STRING
    "Name of the Debian package; empty: radar-station, or radar-station-sim with the simulated U12 driver")
set(STATION_PACKAGE_MAINTAINER "Radar station maintainers <root@localhost>"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")

# ---- programs --------------------------------------------------------------

set(_station_programs "")
foreach(_t attnwatch attnplot envprobe beacon-lit beacon-dark)
    if(TARGET ${_t})
        list(APPEND _station_programs ${_t})
    endif()
endforeach()

# The simulator and its helper programs: whatever executables the radarsim
# directory defines, so that a renamed or added helper needs no edit here.
if(EXISTS ${PROJECT_SOURCE_DIR}/radarsim/CMakeLists.txt)
    get_property(_radarsim_targets DIRECTORY ${PROJECT_SOURCE_DIR}/radarsim
                 PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t IN LISTS _radarsim_targets)
        get_target_property(_type ${_t} TYPE)
        if(_type STREQUAL "EXECUTABLE")
            list(APPEND _station_programs ${_t})
        endif()
    endforeach()
endif()

# The run path of the U12 tools is set where they are defined
# (tools/CMakeLists.txt): they are built with the one they are installed with.

if(_station_programs)
    install(TARGETS ${_station_programs}
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The simulated driver goes into the standard library dir only when it is the
# driver the tools were linked against; a build against the real driver
# installs no liblabjack.so of its own.
if(STATION_U12_SIMULATED AND TARGET labjack_sim)
    install(TARGETS labjack_sim
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# ---- man pages -------------------------------------------------------------

# Debian installs man pages compressed (gzip -9n: no name, no time stamp, so
# the package is reproducible); without gzip they are installed as they are.
file(GLOB _station_man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
find_program(STATION_GZIP gzip)
mark_as_advanced(STATION_GZIP)
set(_man_outputs "")
foreach(_page IN LISTS _station_man_pages)
    get_filename_component(_name ${_page} NAME)
    if(STATION_GZIP)
        set(_out ${PROJECT_BINARY_DIR}/man/${_name}.gz)
        add_custom_command(
            OUTPUT ${_out}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
            COMMAND ${CMAKE_COMMAND} -E copy ${_page} ${PROJECT_BINARY_DIR}/man/${_name}
            COMMAND ${STATION_GZIP} -9nf ${PROJECT_BINARY_DIR}/man/${_name}
            DEPENDS ${_page}
            COMMENT "Compressing man page ${_name}"
            VERBATIM)
        list(APPEND _man_outputs ${_out})
    else()
        set(_out ${_page})
    endif()
    install(FILES ${_out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
if(_man_outputs)
    add_custom_target(station_man_pages ALL DEPENDS ${_man_outputs})
endif()

# ---- samples, on request only ----------------------------------------------

# Not part of a default install nor of the package: a station adapts them and
# puts them in place itself (contrib/README.md).
install(FILES
            ${PROJECT_SOURCE_DIR}/contrib/attnwatch.service
            ${PROJECT_SOURCE_DIR}/contrib/README.md
            ${PROJECT_SOURCE_DIR}/contrib/attnwatch-alerts.yml
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        COMPONENT contrib EXCLUDE_FROM_ALL OPTIONAL)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/contrib/station-u12.sh
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        COMPONENT contrib EXCLUDE_FROM_ALL OPTIONAL)

# ---- Debian package --------------------------------------------------------

set(CPACK_GENERATOR "DEB")
# A build with the simulated U12 driver says so where dpkg -I and apt show
# look: a package name of its own and its description. The two packages hold
# the same files, so either replaces the other.
set(_station_package_names radar-station radar-station-sim)
if(STATION_PACKAGE_NAME)
    set(_station_package "${STATION_PACKAGE_NAME}")
elseif(STATION_U12_SIMULATED)
    set(_station_package radar-station-sim)
else()
    set(_station_package radar-station)
endif()
list(REMOVE_ITEM _station_package_names "${_station_package}")
list(JOIN _station_package_names ", " _station_package_others)
set(CPACK_PACKAGE_NAME "${_station_package}")
set(CPACK_DEBIAN_PACKAGE_CONFLICTS "${_station_package_others}")
set(CPACK_DEBIAN_PACKAGE_REPLACES "${_station_package_others}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${STATION_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${STATION_PACKAGE_MAINTAINER}")
# The long description; CPack puts the summary before it as the synopsis
# and indents it as dpkg wants (an empty line becomes a paragraph break).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"attnwatch follows the data stream of the radar data server, prints a level
report per averaging interval and switches the 10 dB receiver attenuator in
or out through two station programs.

envprobe reads temperature and humidity from a LabJack U12; beacon-lit and
beacon-dark switch the warning signal on its analog outputs.")
if(STATION_U12_SIMULATED)
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
        "radar station gain control client and LabJack U12 tools, U12 simulated")
    string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "

The LabJack U12 is simulated: this build carries a simulated driver
liblabjack.so that reads and writes a state file named by U12SIM_STATE
instead of a device. It is for trying the programs without the hardware;
never install it on a station with a U12.")
else()
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
        "radar station gain control client and LabJack U12 tools")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION "science")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# The package's Depends come from the libraries the programs really load. A
# real driver that no Debian package owns is skipped there: the station
# installs it on its own (README.md, Operating the station).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# attnplot draws through the gnuplot program, which no library link reveals.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnuplot-nox")
set(CPACK_STRIP_FILES ON)

include(CPack)
