# TLS. socktls is the engine (tls/engine.h): the only code that includes
# OpenSSL. It reaches sockets only through the platform layer, so the tests
# link it directly. The session-facing operations and the certificate and
# key commands go into the command library.
add_library(socktls STATIC
  ${CMAKE_SOURCE_DIR}/tls/channel.cpp
  ${CMAKE_SOURCE_DIR}/tls/context.cpp
  ${CMAKE_SOURCE_DIR}/tls/library_setup.cpp)
set_target_properties(socktls PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
# Compiled with its layer's include roots (cmake/Libraries.cmake).
sockwell_layer_target(socktls tls)
target_link_libraries(socktls PUBLIC sockplatform PRIVATE OpenSSL::SSL OpenSSL::Crypto)

list(APPEND COMMAND_SOURCES
  tls/session_tls.cpp
  tls/certificate_commands.cpp)
list(APPEND COMMAND_LIBS socktls)
