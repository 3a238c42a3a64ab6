# Shared by both libraries: the shared block, the host value layer, the trace log.
list(APPEND SHARED_SOURCES
  frame/host_text.cpp
  frame/host_values.cpp
  frame/shared_state.cpp
  frame/trace_log.cpp
)
# The command library's entry, dispatch, resources and its own commands.
list(APPEND COMMAND_SOURCES
  frame/about_commands.cpp
  frame/command_entry.cpp
  frame/command_resources.cpp
  frame/command_table.cpp
)
