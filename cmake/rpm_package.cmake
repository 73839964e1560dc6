# The RPM beside the Debian package: the same install rules, made by CPack's
# RPM generator (scripts/package.sh runs it). Included by
# debian_package.cmake before CPack itself, which reads both.

set(ZQ_PKG_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})

set(CPACK_PACKAGE_VENDOR "Korvane")
# The copyright file's terms: the tools are Korvane's, all rights reserved.
set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-Korvane-Proprietary")
set(CPACK_RPM_PACKAGE_SUMMARY "Firmware tools for Veltra server network adapters")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_SUGGESTS bash-completion)
# The packager as the Debian package names its maintainer; no links under
# /usr/lib/.build-id, a directory the package would otherwise claim.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${CPACK_PACKAGE_CONTACT}\n%define _build_id_links none")

# The directories the system's own packages hold: this package puts files
# in them and claims none of them.
set(ZQ_RPM_SYSTEM_DIRS ${CMAKE_INSTALL_SBINDIR} ${CMAKE_INSTALL_MANDIR} ${CMAKE_INSTALL_MANDIR}/man1
  ${CMAKE_INSTALL_MANDIR}/man8 ${CMAKE_INSTALL_LOCALEDIR} ${CMAKE_INSTALL_DATADIR}/bash-completion ${ZQ_COMPLETION_DIR})
set(ZQ_RPM_LANGUAGES)
foreach(po IN LISTS ZQINVENTORY_PO_FILES)
  get_filename_component(lang ${po} NAME_WE)
  list(APPEND ZQ_RPM_LANGUAGES ${lang})
  list(APPEND ZQ_RPM_SYSTEM_DIRS ${CMAKE_INSTALL_LOCALEDIR}/${lang} ${CMAKE_INSTALL_LOCALEDIR}/${lang}/LC_MESSAGES)
endforeach()
list(TRANSFORM ZQ_RPM_SYSTEM_DIRS PREPEND ${ZQ_PKG_PREFIX}/ OUTPUT_VARIABLE CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION)

# Files rpm should know the nature of: the manual pages as documentation
# (left out where a system installs none), the copyright as the licence, and
# each catalogue as its language's (installed only for the languages a
# system keeps).
set(CPACK_RPM_USER_FILELIST "%license ${ZQ_PKG_PREFIX}/${CMAKE_INSTALL_DOCDIR}/copyright")
foreach(page IN LISTS ZQ_MAN_PAGES)
  string(REGEX REPLACE ".*\\." "" section ${page})
  list(APPEND CPACK_RPM_USER_FILELIST "%doc ${ZQ_PKG_PREFIX}/${CMAKE_INSTALL_MANDIR}/man${section}/${page}.gz")
endforeach()
foreach(lang IN LISTS ZQ_RPM_LANGUAGES)
  list(APPEND CPACK_RPM_USER_FILELIST
    "%lang(${lang}) ${ZQ_PKG_PREFIX}/${CMAKE_INSTALL_LOCALEDIR}/${lang}/LC_MESSAGES/zqinventory.mo")
endforeach()
