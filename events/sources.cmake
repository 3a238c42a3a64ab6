list(APPEND HANDLER_SOURCES
  events/handler_entry.cpp
  events/request_dispatch.cpp
  events/request_arguments.cpp
  events/parse_arguments.cpp
  events/scheduled_procedures.cpp
  events/timer.cpp
)
# TCP.ScheduleProcedure is a command of the command library; it fills the
# schedule the event handler runs.
list(APPEND COMMAND_SOURCES events/schedule_command.cpp)
