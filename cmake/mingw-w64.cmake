# Cross build for Windows with Debian's MinGW-w64 compilers, for the
# processor and triple the toolchain file that includes this one sets
# (mingw-w64-x86_64.cmake, mingw-w64-i686.cmake). The -posix compilers:
# their C++ runtime has std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${SOCKWELL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SOCKWELL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SOCKWELL_MINGW_TRIPLE}-windres)

# The libraries and the test programs run through Wine on this machine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

set(CMAKE_FIND_ROOT_PATH /usr/${SOCKWELL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The dependencies built by scripts/build-windows-deps (OpenSSL, GoogleTest),
# a list of install prefixes: searched as roots of their own.
# The environment's value, when given, replaces the one kept from an earlier
# configure (the cache may have moved).
set(SOCKWELL_WINDOWS_DEPS "${SOCKWELL_WINDOWS_DEPS}" CACHE STRING "Prefixes of the Windows builds of OpenSSL and GoogleTest")
if(NOT "$ENV{SOCKWELL_WINDOWS_DEPS}" STREQUAL "")
  set(SOCKWELL_WINDOWS_DEPS "$ENV{SOCKWELL_WINDOWS_DEPS}" CACHE STRING "Prefixes of the Windows builds of OpenSSL and GoogleTest" FORCE)
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${SOCKWELL_WINDOWS_DEPS})

# pkg-config would answer with the Linux libraries of this machine.
set(ENV{PKG_CONFIG_LIBDIR} "")
set(ENV{PKG_CONFIG_PATH} "")
