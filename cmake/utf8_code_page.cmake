# The programs that take paths through narrow calls (GameSim, the test and
# benchmark programs) run with UTF-8 as their ANSI code page, so that the
# build and its tests work in a folder of any name. The test of the log under
# other code pages keeps the locale's own. The manifest goes in through a
# resource script written into the build tree, which names it by full path
# (copied only when it changed, so that configuring again rebuilds nothing).
set(vell_utf8_manifest ${PROJECT_SOURCE_DIR}/cmake/utf8_code_page.manifest)
set(vell_utf8_rc ${CMAKE_BINARY_DIR}/utf8_code_page.rc)
file(WRITE ${vell_utf8_rc}.in "1 24 \"${vell_utf8_manifest}\"\n")
configure_file(${vell_utf8_rc}.in ${vell_utf8_rc} COPYONLY)

function(vell_utf8_code_page target)
  target_sources(${target} PRIVATE ${vell_utf8_rc})
  set_source_files_properties(${vell_utf8_rc} TARGET_DIRECTORY ${target}
                              PROPERTIES OBJECT_DEPENDS ${vell_utf8_manifest})
endfunction()
