# A target that copies FILES into each of DIRS, only when one of them (or of
# DEPENDS) changed, so that a build with nothing changed does nothing.
function(vell_copy_target name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FILES;DIRS;DEPENDS")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.stamp)
  set(commands)
  foreach(dir IN LISTS arg_DIRS)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
                         COMMAND ${CMAKE_COMMAND} -E copy_if_different ${arg_FILES} ${dir}/)
  endforeach()
  add_custom_command(OUTPUT ${stamp} ${commands} COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
                     DEPENDS ${arg_FILES} ${arg_DEPENDS} COMMENT "Copying files for ${name}")
  add_custom_target(${name} ALL DEPENDS ${stamp})
endfunction()
