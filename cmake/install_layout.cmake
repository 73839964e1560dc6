# What `cmake --install` lays out besides the two tools: zqsim, the manual
# pages, bash completion, the inventory tool's catalogues (see the
# translations above), the documentation and the README. Nothing installed
# carries the date of the build: manual pages and the changelog are
# compressed without a time stamp, and their dates are written in the sources.

# Directories as Debian lays them out, whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS zqsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

find_program(GZIP_EXECUTABLE gzip REQUIRED)

# Gzips SOURCE into OUTPUT with no name or time stamp in the header.
function(zq_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${source} > ${output}
    DEPENDS ${source})
endfunction()

# Manual pages: roff sources with the version filled in from the project.
set(ZQ_MAN_PAGES zqupdate.8 zqinventory.8 zqsim.1)
set(ZQ_MAN_OUTPUTS)
foreach(page IN LISTS ZQ_MAN_PAGES)
  configure_file(docs/man/${page}.in ${CMAKE_CURRENT_BINARY_DIR}/man/${page} @ONLY)
  zq_gzip(${CMAKE_CURRENT_BINARY_DIR}/man/${page} ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
  list(APPEND ZQ_MAN_OUTPUTS ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
  string(REGEX REPLACE ".*\\." "" section ${page})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

# The Debian changelog of this native package, which the documentation
# directory carries as changelog.gz.
configure_file(packaging/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog @ONLY)
zq_gzip(${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
add_custom_target(zqutils_docs ALL DEPENDS ${ZQ_MAN_OUTPUTS} ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)

# One completion file serves the three commands; bash-completion loads it by
# the command's name, so the other two names link to it.
set(ZQ_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES completion/zqutils.bash DESTINATION ${ZQ_COMPLETION_DIR} RENAME zqupdate)
install(CODE "
  foreach(name zqinventory zqsim)
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ZQ_COMPLETION_DIR}/\${name}\")
    file(REMOVE \"\${link}\")
    message(STATUS \"Installing: \${link}\")
    file(CREATE_LINK zqupdate \"\${link}\" SYMBOLIC)
  endforeach()")

install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} PATTERN man EXCLUDE)
install(FILES README.md packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
