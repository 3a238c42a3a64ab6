list(APPEND HANDLER_SOURCES
  events/handler_entry.cpp
  events/request_dispatch.cpp
  events/scheduled_procedures.cpp
  events/timer.cpp
)
