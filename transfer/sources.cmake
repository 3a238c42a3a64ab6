# Data transfer: the error sentences and their reporting, socket options,
# and the connection transports (plain and TLS).
list(APPEND COMMAND_SOURCES
  transfer/error_report.cpp
  transfer/transport.cpp
  transfer/request_parse.cpp
  transfer/receive_thread.cpp)
