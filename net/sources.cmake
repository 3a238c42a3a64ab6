# Sessions and client connections.
list(APPEND COMMAND_SOURCES
  net/connections.cpp
  net/session_commands.cpp
  net/client_commands.cpp
  net/status_command.cpp
  net/listener.cpp
  net/net_service.cpp)
