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
#
# Layers. Each folder is a layer that may include its own headers and
# those of the layers below it, and nothing else:
#
#   platform, hostapi
#     <- frame
#       <- codec, tls, resolve, discovery
#         <- transfer (codec, tls)
#           <- net (transfer, discovery: the net-service server)
#         <- events (codec, discovery)
#             <- library (net, events, resolve: the composition root)
#
# The build holds every layer to it. A layer's include root
# (build/layers/<layer>/) holds its own folder alone, as a link to the
# source folder; the interface target sockwell_layer_<layer> carries that
# root and links the layers below, so a layer's code is compiled with the
# roots of what it may include and no other. An include of a layer above
# (or beside) it is not found and the build fails
# (tests/layers/ checks that it does).
#
# Each library is put together from one object library per layer,
# <library>.<layer>, compiled with that library's defines (the 8-bit or
# Unicode build, command library or event handler).

include(${CMAKE_SOURCE_DIR}/cmake/ResourceScripts.cmake)

set(SOCKWELL_LAYERS frame codec tls resolve discovery transfer events net library)
set(SOCKWELL_LAYER_BELOW_frame platform hostapi)
set(SOCKWELL_LAYER_BELOW_codec frame)
set(SOCKWELL_LAYER_BELOW_tls frame)
set(SOCKWELL_LAYER_BELOW_resolve frame)
# discovery-runtime/names.h: the file names of the libraries it loads.
set(SOCKWELL_LAYER_BELOW_discovery frame discovery-runtime)
set(SOCKWELL_LAYER_BELOW_transfer codec tls)
set(SOCKWELL_LAYER_BELOW_events codec discovery)
set(SOCKWELL_LAYER_BELOW_net transfer discovery)
set(SOCKWELL_LAYER_BELOW_library net events resolve)

function(sockwell_layer layer)
  set(root ${CMAKE_BINARY_DIR}/layers/${layer})
  file(MAKE_DIRECTORY ${root})
  if(NOT IS_SYMLINK ${root}/${layer})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${layer} ${root}/${layer} SYMBOLIC)
  endif()
  add_library(sockwell_layer_${layer} INTERFACE)
  target_include_directories(sockwell_layer_${layer} INTERFACE ${root})
  foreach(below ${ARGN})
    target_link_libraries(sockwell_layer_${layer} INTERFACE sockwell_layer_${below})
  endforeach()
endfunction()

# A target compiled with its layer's roots alone: the directory's include
# of the whole source tree (for the tests and the host) is dropped.
function(sockwell_layer_target target layer)
  set_property(TARGET ${target} PROPERTY INCLUDE_DIRECTORIES "")
  target_link_libraries(${target} PRIVATE sockwell_layer_${layer})
endfunction()

sockwell_layer(platform)
# The platform's usage requirements (on Windows its WinSock defines).
target_link_libraries(sockwell_layer_platform INTERFACE sockplatform)
sockwell_layer(hostapi)
sockwell_layer(discovery-runtime)
foreach(layer ${SOCKWELL_LAYERS})
  sockwell_layer(${layer} ${SOCKWELL_LAYER_BELOW_${layer}})
endforeach()

# Each folder's lists, kept apart by layer (SOCKWELL_<layer>_SHARED,
# _COMMAND, _HANDLER); SHARED_SOURCES and the others keep the whole lists.
set(SOCKWELL_ALL_SHARED)
set(SOCKWELL_ALL_COMMAND)
set(SOCKWELL_ALL_HANDLER)
set(COMMAND_LIBS)
set(HANDLER_LIBS)
foreach(layer ${SOCKWELL_LAYERS})
  set(SHARED_SOURCES)
  set(COMMAND_SOURCES)
  set(HANDLER_SOURCES)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${layer}/sources.cmake)
    include(${CMAKE_SOURCE_DIR}/${layer}/sources.cmake)
  endif()
  foreach(kind SHARED COMMAND HANDLER)
    foreach(source ${${kind}_SOURCES})
      if(NOT source MATCHES "^${layer}/")
        message(FATAL_ERROR "${layer}/sources.cmake lists ${source}: a layer lists only its own folder's sources")
      endif()
    endforeach()
    set(SOCKWELL_${layer}_${kind} ${${kind}_SOURCES})
    list(APPEND SOCKWELL_ALL_${kind} ${${kind}_SOURCES})
  endforeach()
endforeach()
set(SHARED_SOURCES ${SOCKWELL_ALL_SHARED})
set(COMMAND_SOURCES ${SOCKWELL_ALL_COMMAND})
set(HANDLER_SOURCES ${SOCKWELL_ALL_HANDLER})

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

# One of the four libraries from its layers' object libraries; `kind` is
# COMMAND or HANDLER.
function(sockwell_layered_extension name unicode kind)
  sockwell_extension(${name} ${unicode})
  if(kind STREQUAL "COMMAND")
    set(define SOCKWELL_COMMANDS=1)
  else()
    set(define SOCKWELL_HANDLER=1)
  endif()
  foreach(layer ${SOCKWELL_LAYERS})
    set(sources ${SOCKWELL_${layer}_SHARED} ${SOCKWELL_${layer}_${kind}})
    if(NOT sources)
      continue()
    endif()
    set(objects ${name}.${layer})
    add_library(${objects} OBJECT ${sources})
    set_target_properties(${objects} PROPERTIES
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
    sockwell_layer_target(${objects} ${layer})
    target_compile_definitions(${objects} PRIVATE ${define})
    if(unicode)
      target_compile_definitions(${objects} PRIVATE SOCKWELL_UNICODE=1)
    endif()
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:${objects}>)
  endforeach()
  target_link_libraries(${name} PRIVATE ${${kind}_LIBS})
  target_compile_definitions(${name} PRIVATE ${define})
endfunction()

sockwell_layered_extension(Sockwell OFF COMMAND)
sockwell_layered_extension(SockwellU ON COMMAND)
sockwell_layered_extension(Sockherald OFF HANDLER)
sockwell_layered_extension(SockheraldU ON HANDLER)
# On Windows the resource tables become the DLLs' PE resources.
foreach(lib Sockwell SockwellU)
  sockwell_resources(${lib} ${CMAKE_SOURCE_DIR}/library/command_table.cpp)
endforeach()
foreach(lib Sockherald SockheraldU)
  sockwell_resources(${lib} ${CMAKE_SOURCE_DIR}/events/handler_entry.cpp)
endforeach()
