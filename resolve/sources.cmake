# The name service and network information.
#
# sockresolve holds the DNS client (message format, exchange, name-server
# choice), the IP-number conversions, the adapter rows and the ping series;
# it knows nothing of the host, so the tests and the fuzz target link it
# directly. The commands over the host value layer go into the command
# library.
add_library(sockresolve STATIC
  ${CMAKE_SOURCE_DIR}/resolve/dns_message.cpp
  ${CMAKE_SOURCE_DIR}/resolve/dns_exchange.cpp
  ${CMAKE_SOURCE_DIR}/resolve/name_server.cpp
  ${CMAKE_SOURCE_DIR}/resolve/query_types.cpp
  ${CMAKE_SOURCE_DIR}/resolve/ip_number.cpp
  ${CMAKE_SOURCE_DIR}/resolve/local_info.cpp
  ${CMAKE_SOURCE_DIR}/resolve/ping.cpp)
set_target_properties(sockresolve PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
# Compiled with its layer's include roots (cmake/Libraries.cmake).
sockwell_layer_target(sockresolve resolve)
target_link_libraries(sockresolve PUBLIC sockplatform)

list(APPEND COMMAND_LIBS sockresolve)

list(APPEND COMMAND_SOURCES
  resolve/dns_commands.cpp
  resolve/address_commands.cpp
  resolve/local_commands.cpp)
