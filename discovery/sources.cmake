# Service discovery. The two discovery libraries are never linked: they are
# loaded from the support folder and bound by name (binding.h). The loading
# is shared with the event handler, which loads them when it attaches and
# binds nothing.
list(APPEND SHARED_SOURCES discovery/loader.cpp)
list(APPEND COMMAND_SOURCES
  discovery/binding.cpp
  discovery/browse.cpp
  discovery/request.cpp
  discovery/services.cpp
  discovery/support_path.cpp)
# The payload commands; the conversion itself runs over lists in memory
# too (the tests and the fuzz target build it on its own).
list(APPEND COMMAND_SOURCES
  discovery/payload_commands.cpp
  discovery/payload_convert.cpp
  discovery/payload_rules.cpp)
