# The four extension libraries, built from the same sources:
#   Sockwell / SockwellU      the command library, 8-bit and Unicode builds
#   Sockherald / SockheraldU  the event handler, 8-bit and Unicode builds
# The code the two share (shared state, host value layer, trace log) is
# compiled into both; each library keeps its own globals. Only the entry
# points and the resource table are exported.
#
# Each subsystem folder lists its sources in sources.cmake:
#   SHARED_SOURCES    compiled into both libraries
#   COMMAND_SOURCES   the command library only
#   HANDLER_SOURCES   the event handler only
#   COMMAND_LIBS      extra link libraries of the command library
#   HANDLER_LIBS      extra link libraries of the event handler

include(${CMAKE_SOURCE_DIR}/cmake/ResourceScripts.cmake)

set(SHARED_SOURCES)
set(COMMAND_SOURCES)
set(HANDLER_SOURCES)
set(COMMAND_LIBS)
set(HANDLER_LIBS)
foreach(subsystem frame net transfer events tls codec resolve discovery library)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${subsystem}/sources.cmake)
    include(${CMAKE_SOURCE_DIR}/${subsystem}/sources.cmake)
  endif()
endforeach()

function(sockwell_extension name unicode)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE sockplatform Threads::Threads)
  if(WIN32)
    # Sockwell.dll, as the host's folder for extensions holds them. Exported
    # is what carries __declspec(dllexport) (the entry point and the
    # resource table) and nothing of the static libraries linked in; no
    # import library is needed, the host loads the DLL by path.
    set_target_properties(${name} PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".dll.a")
    target_link_options(${name} PRIVATE -Wl,--exclude-all-symbols -Wl,--no-undefined)
  else()
    set_target_properties(${name} PROPERTIES PREFIX "lib")
    target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL
                        -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/extension_exports.map)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/extension_exports.map)
  endif()
  if(unicode)
    target_compile_definitions(${name} PRIVATE SOCKWELL_UNICODE=1)
  endif()
endfunction()

sockwell_extension(Sockwell OFF ${SHARED_SOURCES} ${COMMAND_SOURCES})
sockwell_extension(SockwellU ON ${SHARED_SOURCES} ${COMMAND_SOURCES})
sockwell_extension(Sockherald OFF ${SHARED_SOURCES} ${HANDLER_SOURCES})
sockwell_extension(SockheraldU ON ${SHARED_SOURCES} ${HANDLER_SOURCES})
foreach(lib Sockwell SockwellU)
  target_link_libraries(${lib} PRIVATE ${COMMAND_LIBS})
endforeach()
foreach(lib Sockherald SockheraldU)
  target_link_libraries(${lib} PRIVATE ${HANDLER_LIBS})
endforeach()
target_compile_definitions(Sockwell PRIVATE SOCKWELL_COMMANDS=1)
target_compile_definitions(SockwellU PRIVATE SOCKWELL_COMMANDS=1)
target_compile_definitions(Sockherald PRIVATE SOCKWELL_HANDLER=1)
target_compile_definitions(SockheraldU PRIVATE SOCKWELL_HANDLER=1)
# On Windows the resource tables become the DLLs' PE resources.
foreach(lib Sockwell SockwellU)
  sockwell_resources(${lib} ${CMAKE_SOURCE_DIR}/library/command_table.cpp)
endforeach()
foreach(lib Sockherald SockheraldU)
  sockwell_resources(${lib} ${CMAKE_SOURCE_DIR}/events/handler_entry.cpp)
endforeach()
