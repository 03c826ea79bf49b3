# Installation and Debian packaging of the station programs.
#
#   cmake --install <build>                 programs, man pages, the systemd
#                                           unit and its settings' template
#                                           (and file, prefix not /usr), the
#                                           alert rules, the package's
#                                           documents (with the example unit
#                                           of radarsim) and, in a
#                                           simulated build, the U12 driver in
#                                           the package's own lib/<package>
#   cmake --install <build> --component contrib
#                                           the station script and the samples'
#                                           README into the documentation dir
#                                           (the alert rules are there always)
#   cpack -G DEB --config <build>/CPackConfig.cmake
#                                           the Debian package
#
# Included at the end of the top-level list file, so every target exists by
# now; targets that another part of the tree does not (yet) define are
# skipped rather than failing the configuration.

include(GNUInstallDirs)
include(${PROJECT_SOURCE_DIR}/cmake/Package.cmake)

set(_station_docdir "${CMAKE_INSTALL_DATAROOTDIR}/doc/${STATION_PACKAGE}")

# A simulated build says so at the configure step, in one line of its own,
# and again when the package is made (cmake/CPackProject.cmake).
set(STATION_SIMULATED_NOTICE
    "simulated U12 driver: this package is for tests, never for a station")
if(STATION_U12_SIMULATED)
    message(NOTICE "${STATION_SIMULATED_NOTICE}")
endif()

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

# The simulated driver goes into the package's private folder, where only
# the tools' run path leads, and only when it is the driver the tools were
# linked against; a build against the real driver installs no liblabjack.so
# of its own. Never lib/ or lib/<multiarch>/ of the prefix: there the loader
# would hand it to every program, ahead of a real driver.
if(STATION_U12_SIMULATED AND TARGET labjack_sim)
    install(TARGETS labjack_sim
            LIBRARY DESTINATION ${STATION_PACKAGE_LIBDIR})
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

# ---- the service unit and its settings -----------------------------------

# The unit at the place systemd uses for a package (prefix /usr); under
# another prefix, below it (<prefix>/lib/systemd/system is in systemd's
# search path too) with the unit's paths changed to match.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(_station_unitdir /lib/systemd/system)
else()
    set(_station_unitdir lib/systemd/system)
endif()
set(_station_defaultdir "${CMAKE_INSTALL_FULL_SYSCONFDIR}/default")
set(_station_unit ${PROJECT_SOURCE_DIR}/contrib/attnwatch.service)
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    file(READ ${_station_unit} _unit_text)
    string(REPLACE "/usr/bin/" "${CMAKE_INSTALL_FULL_BINDIR}/" _unit_text "${_unit_text}")
    string(REPLACE "/etc/default/" "${_station_defaultdir}/" _unit_text "${_unit_text}")
    set(_station_unit ${PROJECT_BINARY_DIR}/contrib/attnwatch.service)
    file(CONFIGURE OUTPUT ${_station_unit} CONTENT "${_unit_text}" @ONLY)
endif()
install(FILES ${_station_unit} DESTINATION ${_station_unitdir})

# The settings' defaults, as a template that names the package and version
# it came with. The package ships only the template; its postinst makes
# /etc/default/attnwatch from it when the file is missing and never touches
# it again, so that an upgrade asks no question and keeps every edit
# (debian-files/postinst). Without a package nobody runs a postinst:
# cmake --install under another prefix installs the file itself.
set(STATION_SETTINGS_TEMPLATE_DIR "${CMAKE_INSTALL_DATADIR}/attnwatch")
set(_station_template ${PROJECT_BINARY_DIR}/contrib/attnwatch.default)
configure_file(${PROJECT_SOURCE_DIR}/contrib/attnwatch.default ${_station_template} @ONLY)
install(FILES ${_station_template} DESTINATION ${STATION_SETTINGS_TEMPLATE_DIR})
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    # The settings hold the registration password: root alone reads them.
    install(FILES ${_station_template}
            DESTINATION ${_station_defaultdir}
            RENAME attnwatch
            PERMISSIONS OWNER_READ OWNER_WRITE)
endif()

# The simulated station's radarsim unit, an example among the package's
# documents (README.md, "The simulated station"): never a unit of the
# package, since a station with a radar has no use for it. Its program path
# follows the prefix, as the attnwatch unit's does.
set(_station_sim_unit ${PROJECT_SOURCE_DIR}/contrib/radarsim.service)
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    file(READ ${_station_sim_unit} _unit_text)
    string(REPLACE "/usr/bin/" "${CMAKE_INSTALL_FULL_BINDIR}/" _unit_text "${_unit_text}")
    set(_station_sim_unit ${PROJECT_BINARY_DIR}/contrib/radarsim.service)
    file(CONFIGURE OUTPUT ${_station_sim_unit} CONTENT "${_unit_text}" @ONLY)
endif()
if(TARGET radarsim)
    install(FILES ${_station_sim_unit} DESTINATION ${_station_docdir}/examples)
endif()

# ---- the package's documents ----------------------------------------------

# Debian's copyright file and the changelog, compressed as dpkg wants it
# (gzip -9n, reproducible). The changelog's newest entry names the package's
# version and maintainer, which a rebuild with another version or maintainer
# changes.
set(_station_changelog ${PROJECT_BINARY_DIR}/debian/changelog)
file(READ ${PROJECT_SOURCE_DIR}/debian-files/changelog _station_history)
string(REPLACE "@STATION_PACKAGE_MAINTAINER@" "${STATION_PACKAGE_MAINTAINER}"
       _station_history "${_station_history}")
string(REPLACE "@STATION_PACKAGE@" "${STATION_PACKAGE}" _station_history "${_station_history}")
string(REGEX MATCH "^[^ ]+ [(]([^)]+)[)]" _ "${_station_history}")
if(NOT CMAKE_MATCH_1 STREQUAL STATION_VERSION)
    # A package of these sources under another version: an entry of its own
    # on top, as Debian wants the newest version first. SOURCE_DATE_EPOCH,
    # when set, gives its date.
    string(TIMESTAMP _date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    string(PREPEND _station_history
"${STATION_PACKAGE} (${STATION_VERSION}) unstable; urgency=medium

  * Package of the sources of version ${CMAKE_MATCH_1} as version
    ${STATION_VERSION}.

 -- ${STATION_PACKAGE_MAINTAINER}  ${_date}

")
endif()
file(CONFIGURE OUTPUT ${_station_changelog} CONTENT "${_station_history}" @ONLY)
if(STATION_GZIP)
    add_custom_command(
        OUTPUT ${_station_changelog}.gz
        COMMAND ${STATION_GZIP} -9nc ${_station_changelog} > ${_station_changelog}.gz
        DEPENDS ${_station_changelog}
        COMMENT "Compressing the changelog")
    add_custom_target(station_changelog ALL DEPENDS ${_station_changelog}.gz)
    install(FILES ${_station_changelog}.gz DESTINATION ${_station_docdir})
else()
    install(FILES ${_station_changelog} DESTINATION ${_station_docdir})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/debian-files/copyright DESTINATION ${_station_docdir})
# lintian's overrides: those of debian-files/lintian-overrides, each with its
# reason, and in a build against a real driver outside the loader's search
# path, the absolute folder in the U12 tools' run path.
file(READ ${PROJECT_SOURCE_DIR}/debian-files/lintian-overrides _station_overrides)
foreach(_tool envprobe beacon-lit beacon-dark)
    if(TARGET ${_tool})
        get_target_property(_rpath ${_tool} INSTALL_RPATH)
        foreach(_dir IN LISTS _rpath)
            if(NOT _dir MATCHES "^[$]ORIGIN")
                string(APPEND _station_overrides "
# The LabJack U12 driver is the vendor's, which no Debian package ships; the
# station installed it in ${_dir}, and the tool finds it there.
custom-library-search-path RUNPATH ${_dir} [usr/bin/${_tool}]
")
            endif()
        endforeach()
    endif()
endforeach()
# A package without any override ships no overrides file.
if(_station_overrides MATCHES "(^|\n)[^#\n]")
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/debian/lintian-overrides
         CONTENT "${_station_overrides}" @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/debian/lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
            RENAME ${STATION_PACKAGE})
endif()

# ---- examples ----------------------------------------------------------------

# The alert rules and their unit tests, for the Prometheus server that
# watches the stations (README.md, Watching a network of stations): in the
# package's examples, side by side, since the tests name the rules' file
# relative to their own folder.
install(FILES
            ${PROJECT_SOURCE_DIR}/contrib/attnwatch-alerts.yml
            ${PROJECT_SOURCE_DIR}/contrib/attnwatch-alerts.test.yml
        DESTINATION ${_station_docdir}/examples)

# Not part of a default install nor of the package: a station adapts the
# script and puts it in place itself (contrib/README.md).
install(FILES ${PROJECT_SOURCE_DIR}/contrib/README.md
        DESTINATION ${_station_docdir}/examples
        COMPONENT contrib EXCLUDE_FROM_ALL OPTIONAL)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/contrib/station-u12.sh
        DESTINATION ${_station_docdir}/examples
        COMPONENT contrib EXCLUDE_FROM_ALL OPTIONAL)

# ---- Debian package --------------------------------------------------------

set(CPACK_GENERATOR "DEB")
# A build with the simulated U12 driver says so where dpkg -I and apt show
# look: a package name of its own and its description. The two packages hold
# the same programs, so either replaces the other.
set(_station_package_names radar-station radar-station-sim)
list(REMOVE_ITEM _station_package_names "${STATION_PACKAGE}")
list(JOIN _station_package_names ", " _station_package_others)
set(CPACK_PACKAGE_NAME "${STATION_PACKAGE}")
set(CPACK_DEBIAN_PACKAGE_CONFLICTS "${_station_package_others}")
set(CPACK_DEBIAN_PACKAGE_REPLACES "${_station_package_others}")
set(CPACK_PACKAGE_VERSION "${STATION_VERSION}")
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

# The maintainer scripts: the unit is left disabled (debian-files/postinst),
# and /etc/default/attnwatch is made from the template, no conffile (the
# earlier packages' conffile is taken over: debian-files/preinst). With
# scripts of our own, CPack adds no ldconfig calls.
set(_station_control ${PROJECT_BINARY_DIR}/debian/control)
set(_station_scripts "")
foreach(_script preinst postinst prerm postrm)
    configure_file(${PROJECT_SOURCE_DIR}/debian-files/${_script} ${_station_control}/${_script} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    list(APPEND _station_scripts ${_station_control}/${_script})
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_station_scripts})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Checks and the simulated build's notice when cpack runs.
set(STATION_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/CPackProject.cmake.in
               ${PROJECT_BINARY_DIR}/CPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProject.cmake)

include(CPack)
