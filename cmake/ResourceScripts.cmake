# The resources of a DLL as real PE resources, made from the library's own
# resource table (PLATFORM_RESOURCE_TABLE, platform/resources.h), so that the
# table stays their one declaration:
#   1. the table's source is compiled once more, with the target's own
#      definitions and include folders and SOCKWELL_RESOURCE_SCRIPT, which
#      makes the table a resource script in the object's ".rcscript"
#      section (platform/resource_script.h);
#   2. objcopy copies that section out as <target>.rc;
#   3. windres compiles the script, and the DLL links it.
#   sockwell_resources(target source)
# Elsewhere than on Windows the table is read from the library itself, and
# this does nothing.
if(WIN32)
  enable_language(RC)
  find_program(SOCKWELL_OBJCOPY NAMES ${SOCKWELL_MINGW_TRIPLE}-objcopy objcopy REQUIRED)
endif()

function(sockwell_resources target source)
  if(NOT WIN32)
    return()
  endif()
  set(script_target ${target}_resource_script)
  add_library(${script_target} OBJECT ${source})
  target_compile_definitions(${script_target} PRIVATE
    SOCKWELL_RESOURCE_SCRIPT=1 $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  target_include_directories(${script_target} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  add_custom_command(
    OUTPUT ${script}
    COMMAND ${SOCKWELL_OBJCOPY} -O binary --only-section=.rcscript $<TARGET_OBJECTS:${script_target}> ${script}
    DEPENDS ${script_target} $<TARGET_OBJECTS:${script_target}>
    COMMAND_EXPAND_LISTS
    COMMENT "Writing the resource script of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${script})
endfunction()
