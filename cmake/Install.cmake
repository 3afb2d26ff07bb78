# What an operator installs: the program, its manual page, the udev rule that lets the user at
# the seat reach the devices without root, and the shell completion. Nothing else of the tree
# (tests, tools, examples, libraries) is installed. `cmake --install` honours --prefix and
# DESTDIR; `cpack -G DEB` in the build directory makes the Debian package of the same files.
include(GNUInstallDirs)

# Installing and packaging take the program as it is built; they do not build the whole tree
# (tests and tools included) first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

string(REGEX REPLACE "^0[xX]" "" UPDATER_RULE_VENDOR "${ZEPRIC_USB_VENDOR_ID}")
string(TOLOWER "${UPDATER_RULE_VENDOR}" UPDATER_RULE_VENDOR)
configure_file(${CMAKE_SOURCE_DIR}/packaging/60-updater.rules.in
               ${CMAKE_BINARY_DIR}/packaging/60-updater.rules @ONLY)

install(TARGETS updater RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/updater.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# udev reads rules below the prefix's lib/, whatever the platform's library directory is.
install(FILES ${CMAKE_BINARY_DIR}/packaging/60-updater.rules DESTINATION lib/udev/rules.d)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/updater.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME updater)

set(UPDATER_PACKAGE_MAINTAINER "Halvik updater maintainers <updater@halvik.example>"
    CACHE STRING "Maintainer named in the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME updater)
set(CPACK_PACKAGE_VENDOR Halvik)
set(CPACK_PACKAGE_CONTACT "${UPDATER_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware maintenance tool for Zepric modules")
set(CPACK_PACKAGE_DESCRIPTION "Discovers Zepric modules on USB, on TCP/IP or behind a router \
module, fetches firmware builds from the update server and writes them into the modules, and \
recovers modules through their chip's boot ROM.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Depends comes from the shared libraries the program really links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
