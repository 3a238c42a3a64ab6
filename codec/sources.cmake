list(APPEND COMMAND_SOURCES codec/stub_commands.cpp)
