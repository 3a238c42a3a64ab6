# The encoding and digest utilities.
#
# sockcodec holds the transforms on plain byte buffers (Base64, MD5 and
# HMAC-MD5, the percent codec, a request's parts and its conversion by the
# server modes, key replacement, the log files' text mode);
# it knows nothing of the host, so the tests and the benchmark link it
# directly. The commands over the host value layer go into the command
# library.
add_library(sockcodec STATIC
  ${CMAKE_SOURCE_DIR}/codec/base64.cpp
  ${CMAKE_SOURCE_DIR}/codec/expand_keys.cpp
  ${CMAKE_SOURCE_DIR}/codec/md5.cpp
  ${CMAKE_SOURCE_DIR}/codec/percent.cpp
  ${CMAKE_SOURCE_DIR}/codec/request_head.cpp
  ${CMAKE_SOURCE_DIR}/codec/text_log.cpp)
set_target_properties(sockcodec PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
# Compiled with its layer's include roots (cmake/Libraries.cmake).
sockwell_layer_target(sockcodec codec)

list(APPEND COMMAND_SOURCES
  codec/base64_commands.cpp
  codec/hex_commands.cpp
  codec/binary_commands.cpp
  codec/digest_commands.cpp
  codec/log_commands.cpp)
list(APPEND COMMAND_LIBS sockcodec)
# The event handler decodes a served request's data and arguments with it.
list(APPEND HANDLER_LIBS sockcodec)
