# Cross-build for 32-bit Windows with Debian's MinGW-w64 (the -posix compilers: GoogleTest needs
# their threads): the qvreg.exe that ships, since it runs on every Windows from 7 on, 32-bit,
# 64-bit and, through Windows' own x86 emulation, ARM64. Executables built here run on this
# machine through Wine, where it is installed with its 32-bit half (Debian's wine32).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QVREG_WINE wine)
if(QVREG_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QVREG_WINE})
endif()
