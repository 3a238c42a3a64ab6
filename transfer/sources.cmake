# Data transfer: the error sentences and their reporting, socket options,
# the connection transports (plain and TLS), the session settings, the
# read commands and the send commands with their threads.
list(APPEND COMMAND_SOURCES
  transfer/error_report.cpp
  transfer/transport.cpp
  transfer/settings_commands.cpp
  transfer/connection_io.cpp
  transfer/read_commands.cpp
  transfer/send_commands.cpp
  transfer/send_threads.cpp
  transfer/request_parse.cpp
  transfer/deadlines.cpp
  transfer/receive_thread.cpp
  transfer/receive_workers.cpp)
