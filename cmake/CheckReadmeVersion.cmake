# cmake -DREADME=... -DVERSION=... -P CheckReadmeVersion.cmake
# The README names the version and the package files that project() makes of it.
file(READ ${README} text)
foreach(expected "qvreg ${VERSION}" "qvreg_${VERSION}_amd64.deb" "qvreg-${VERSION}-win32.zip")
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "${README} does not name '${expected}'")
  endif()
endforeach()
