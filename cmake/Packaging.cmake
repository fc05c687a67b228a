# Install rules and the Debian package (CPack's DEB generator, from the same install rules as
# `cmake --install`; dependencies computed by dpkg-shlibdeps). tools/package-deb drives it.
include(GNUInstallDirs)

set(vds_pkg ${PROJECT_SOURCE_DIR}/packaging/linux)
set(vds_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/vortadevservice)
set(vds_datadir ${CMAKE_INSTALL_DATADIR}/vortadevservice)

install(TARGETS VortaDevService ticket-preview RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Sets server and device number from a script: one command per kiosk.
install(PROGRAMS ${vds_pkg}/vortadevservice-config DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS KvrStatusBack KvrDC LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES statusback/kvrstatusback.h statusback/kvrtypes.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES app/readme.txt ${vds_pkg}/VortaDevService.ini DESTINATION ${vds_datadir})
# The unit and the entry name the program and data folder by the prefix's absolute paths.
configure_file(${vds_pkg}/vortadevservice.desktop.in ${CMAKE_BINARY_DIR}/packaging/vortadevservice.desktop @ONLY)
configure_file(${vds_pkg}/vortadevservice.service.in ${CMAKE_BINARY_DIR}/packaging/vortadevservice.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/vortadevservice.desktop DESTINATION ${vds_datadir}/autostart)
# systemd looks for user units below <prefix>/lib whatever the prefix's library folder is.
install(FILES ${CMAKE_BINARY_DIR}/packaging/vortadevservice.service DESTINATION lib/systemd/user)

# Debian's documentation layout: the copyright file and a compressed changelog.
set(vds_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${vds_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9nc ${vds_pkg}/changelog > ${vds_changelog}
  DEPENDS ${vds_pkg}/changelog VERBATIM)
add_custom_target(vds_changelog ALL DEPENDS ${vds_changelog})
install(FILES README.md docs/admin.md docs/configuration.md ${vds_pkg}/copyright ${vds_changelog} DESTINATION ${vds_docdir})

# The manual pages, compressed as Debian installs them.
set(vds_manpages "")
foreach(page VortaDevService.1 vortadevservice-config.1 ticket-preview.1)
  set(gz ${CMAKE_BINARY_DIR}/packaging/man/${page}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/man
    COMMAND gzip -9nc ${vds_pkg}/man/${page} > ${gz}
    DEPENDS ${vds_pkg}/man/${page} VERBATIM)
  list(APPEND vds_manpages ${gz})
endforeach()
add_custom_target(vds_manpages ALL DEPENDS ${vds_manpages})
install(FILES ${vds_manpages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

file(STRINGS ${vds_pkg}/changelog vds_changelog_head LIMIT_COUNT 1)
if(NOT vds_changelog_head MATCHES "^vortadevservice \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/linux/changelog must start with version ${PROJECT_VERSION}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vortadevservice)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VortaDevService maintainers <support@vortaweb.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "device agent of a ticket and queue system")
# CPack indents every line and writes an empty one as the paragraph mark.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "VortaDevService runs beside a ticket printer on a kiosk. It keeps a STOMP
connection over WebSocket to the queue server, prints the tickets the server
sends on spooler or serial receipt printers, reports printer state changes,
starts the kiosk browser and writes daily log files.

The package also holds KvrStatusBack, which reads a POS printer's status
block from shared memory, and its header.")
# The kiosk browser the sample INI starts, and the spooler for printer queues.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium, cups")
# postinst makes the system group that owns the configuration folder; the toolkit's Russian
# texts for standard buttons and menus. The libraries come from shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, qttranslations5-l10n")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps must find the package's own libraries in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${vds_pkg}/postinst ${vds_pkg}/postrm ${vds_pkg}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
