# Cross build for 32-bit Windows, the hosts that load 32-bit extensions
# (cmake/mingw-w64.cmake). The test programs run under Wine's 32-bit side
# (wine32) where it is installed.
#   cmake --preset windows-i686
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SOCKWELL_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
