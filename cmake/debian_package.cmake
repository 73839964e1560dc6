# The Debian package, made by CPack from what `cmake --install` lays out
# (scripts/package.sh runs it), and the RPM from the same rules. Its version
# is the project's; its dependencies come from the binaries (dpkg-shlibdeps).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zqutils)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "zqutils developers <${ZQ_SUPPORT_EMAIL}>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware tools for Veltra server network adapters")
# CPack puts the summary first and indents this text under it; an empty line
# separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "zqupdate reports the firmware installed on each port of the host's Korvane
Veltra network adapters, compares it with an image file, writes updates and
restores the boot ROM. zqinventory lists the installed firmware versions,
as text or as the server vendor Ulvo's XML inventory. Both reach the
adapters through the zqc kernel driver and run as root.

zqsim runs either tool, unchanged, on a simulated host, so that operators
can rehearse an update without hardware.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
include(${CMAKE_CURRENT_LIST_DIR}/rpm_package.cmake)
include(CPack)
