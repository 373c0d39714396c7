# Cross-build for 64-bit x86 Windows (a build option: the 32-bit build is the one that ships) with
# Debian's MinGW-w64 (the -posix compilers: GoogleTest needs their threads). Executables built
# here run on this machine through Wine, where it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine's 64-bit loader itself where it is found: where Wine's 32-bit half is installed, `wine` is
# the 32-bit loader, which starts a 64-bit program as a process of its own and waits for it, so
# a kill of what was started would miss the program.
find_program(QVREG_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(QVREG_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QVREG_WINE})
endif()
