# What `cmake --install` puts where, and the packages `cpack` makes of it: a .deb from the Linux
# build, a zip for installer authors from the Windows build.

set(QVREG_PACKAGE_MAINTAINER "Quorvine" CACHE STRING "Maintainer field of the Debian package")

if(WIN32)
  # Installer authors put qvreg.exe among their own files, so the zip is flat.
  install(TARGETS qvreg RUNTIME DESTINATION .)
  configure_file(packaging/INSTALLING.txt.in ${CMAKE_BINARY_DIR}/generated/INSTALLING.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/generated/INSTALLING.txt DESTINATION .)
else()
  install(TARGETS qvreg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME qvreg)
set(CPACK_PACKAGE_VENDOR Quorvine)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION [[qvreg edits the TOOLS.INI of the 8051 IDE in the current folder so that the
IDE lists the Quorvine MCU device database and the QV-PROBE debugger driver,
keeping every other byte of the file. Run it in the IDE's folder inside the
Wine prefix.]])
set(CPACK_PACKAGE_CONTACT ${QVREG_PACKAGE_MAINTAINER})
# Also from a build with debug information, what is packaged is stripped.
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git$" "/\\.git/" "/build/" "/\\.cache/" "compile_commands\\.json$")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME qvreg-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  # qvreg_<version>_<architecture>.deb
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The dependencies are what the binary links, as dpkg-shlibdeps (package dpkg-dev) finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
