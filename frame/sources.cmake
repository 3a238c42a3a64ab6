# Shared by both libraries: the shared block, the host value layer and its
# blocks and text, the trace log.
list(APPEND SHARED_SOURCES
  frame/blocks.cpp
  frame/connection_lock.cpp
  frame/host_text.cpp
  frame/host_values.cpp
  frame/record_life.cpp
  frame/shared_state.cpp
  frame/thread_stack.cpp
  frame/trace_log.cpp
  frame/winsock_start.cpp
)
# The command library's entry, dispatch and its own commands. The command
# table itself is the library's composition root's (library/).
list(APPEND COMMAND_SOURCES
  frame/about_commands.cpp
  frame/command_entry.cpp
  frame/library_threads.cpp
)
