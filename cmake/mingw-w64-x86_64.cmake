# Cross build for 64-bit Windows (cmake/mingw-w64.cmake).
#   cmake --preset windows
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SOCKWELL_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
