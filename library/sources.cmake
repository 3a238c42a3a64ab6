# The command library's composition root: its command table and resources.
list(APPEND COMMAND_SOURCES library/command_table.cpp)
