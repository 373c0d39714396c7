# What `cmake --install` puts where, and the packages `cpack` makes of it: a .deb from the Linux
# build, a zip for installer authors from the Windows build.

set(QVREG_MAINTAINER "Quorvine <qvreg@quorvine.example>" CACHE STRING
    "Maintainer of the Debian package and its changelog: \"Name <address>\"")
if(NOT QVREG_MAINTAINER MATCHES "^[^<>]*[^<> ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "QVREG_MAINTAINER must read \"Name <address>\", not \"${QVREG_MAINTAINER}\"")
endif()
set(QVREG_GENERATED ${CMAKE_BINARY_DIR}/generated)
set(QVREG_SOURCE_URL "https://quorvine.example/qvreg" CACHE STRING
    "Where the source is published, as the Windows zip names it")

# gzip -9n, as Debian's policy asks of manual pages and changelogs: no name or time in the header,
# so that the same text gives the same bytes.
function(qvreg_gzip input output)
  execute_process(COMMAND gzip -9 -n -c INPUT_FILE ${input} OUTPUT_FILE ${output}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${input}")
  endif()
endfunction()

if(WIN32)
  # Installer authors put qvreg.exe among their own files, so the zip is flat.
  install(TARGETS qvreg RUNTIME DESTINATION .)
  install(TARGETS qvreg_msi_action LIBRARY DESTINATION .)
  # The notes for installer authors are the README's section of that name, as plain text.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS README.md
                                                                packaging/INSTALLING.txt.in)
  file(READ README.md readme)
  if(NOT readme MATCHES "\n## For installer authors\n\n(.*)")
    message(FATAL_ERROR "README.md has no section 'For installer authors'")
  endif()
  string(REGEX REPLACE "\n## .*" "\n" notes "${CMAKE_MATCH_1}")
  # With them the README's table of exit codes and messages, which the zip must explain alone.
  if(NOT readme MATCHES "\n## Exit codes and messages\n\n(.*)")
    message(FATAL_ERROR "README.md has no section 'Exit codes and messages'")
  endif()
  string(REGEX REPLACE "\n## .*" "\n" messages "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "\n\\|[-|]+\\|\n" "\n" messages "${messages}")
  foreach(part notes messages)
    string(REGEX REPLACE "\\[([^]]*)\\]\\([^)]*\\)" "\\1" ${part} "${${part}}")
    string(REPLACE "`" "" ${part} "${${part}}")
    string(REPLACE "**" "" ${part} "${${part}}")
  endforeach()
  string(STRIP "${notes}" QVREG_INSTALLER_NOTES)
  string(STRIP "${messages}" QVREG_MESSAGES)
  # Windows' line ends for the substituted text too, which configure_file would leave alone.
  file(READ packaging/INSTALLING.txt.in template)
  string(CONFIGURE "${template}" text @ONLY)
  file(CONFIGURE OUTPUT ${QVREG_GENERATED}/INSTALLING.txt CONTENT "${text}" @ONLY
       NEWLINE_STYLE CRLF)
  # The recipes and the licence, whose notice must go with every copy, with the line ends of the
  # platform their readers work on.
  foreach(file packaging/qvreg-installer.nsi packaging/qvreg.wxs LICENSE)
    get_filename_component(name ${file} NAME)
    if(name STREQUAL LICENSE)
      set(name LICENSE.txt)
    endif()
    configure_file(${file} ${QVREG_GENERATED}/${name} @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${QVREG_GENERATED}/${name} DESTINATION .)
  endforeach()
  install(FILES ${QVREG_GENERATED}/INSTALLING.txt DESTINATION .)
else()
  install(TARGETS qvreg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The manual page in English, and in Chinese where man looks first under a Chinese locale.
  configure_file(packaging/qvreg.1.in ${QVREG_GENERATED}/qvreg.1 @ONLY)
  qvreg_gzip(${QVREG_GENERATED}/qvreg.1 ${QVREG_GENERATED}/qvreg.1.gz)
  install(FILES ${QVREG_GENERATED}/qvreg.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  configure_file(packaging/qvreg.zh_CN.1.in ${QVREG_GENERATED}/zh_CN/qvreg.1 @ONLY)
  qvreg_gzip(${QVREG_GENERATED}/zh_CN/qvreg.1 ${QVREG_GENERATED}/zh_CN/qvreg.1.gz)
  install(FILES ${QVREG_GENERATED}/zh_CN/qvreg.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/zh_CN/man1)

  # Debian's machine-readable copyright file, from LICENSE: its copyright line, then the licence's
  # text (what follows that line) as the field's continuation lines.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)
  file(READ LICENSE license)
  if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
    message(FATAL_ERROR "LICENSE has no line 'Copyright (c) <year> <holder>' followed by the text")
  endif()
  set(QVREG_COPYRIGHT ${CMAKE_MATCH_1})
  string(REPLACE "\n\n" "\n.\n" text "${CMAKE_MATCH_2}")
  string(REPLACE "\n" "\n " QVREG_LICENSE_TEXT " ${text}")
  configure_file(packaging/copyright.in ${QVREG_GENERATED}/copyright @ONLY)

  configure_file(packaging/changelog.in ${QVREG_GENERATED}/changelog @ONLY)
  qvreg_gzip(${QVREG_GENERATED}/changelog ${QVREG_GENERATED}/changelog.gz)

  install(FILES README.md ${QVREG_GENERATED}/copyright ${QVREG_GENERATED}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME qvreg)
set(CPACK_PACKAGE_VENDOR Quorvine)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION [[qvreg edits the TOOLS.INI of the 8051 IDE in the current folder so that the
IDE lists the Quorvine MCU device database and the QV-PROBE debugger driver,
keeping every other byte of the file. Run it in the IDE's folder inside the
Wine prefix.]])
set(CPACK_PACKAGE_CONTACT ${QVREG_MAINTAINER})
# Also from a build with debug information, what is packaged is stripped.
set(CPACK_STRIP_FILES ON)
if(WIN32 AND CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  # Linked stripped already; strip would write a time into the PE header (SOURCE_DATE_EPOCH's).
  set(CPACK_STRIP_FILES OFF)
endif()
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git$" "/\\.git/" "/build/" "/\\.cache/" "compile_commands\\.json$")
# Time stamps from the commit, not the clock.
find_package(Git QUIET)
configure_file(cmake/CPackProjectConfig.cmake.in ${QVREG_GENERATED}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${QVREG_GENERATED}/CPackProjectConfig.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # CPack's own system name tells the two only for MSVC: win32 for the 32-bit build that ships,
  # win64 for the 64-bit one.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  set(CPACK_PACKAGE_FILE_NAME qvreg-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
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
