# luacheck with the project's .luacheckrc, as a mod author runs it:
#   -DLUACHECK= -DROOT=<the project's folder>
# The example match and the editor definitions pass with no warning; a
# misspelt function is caught.
execute_process(COMMAND ${LUACHECK} --no-color examples/versus/match.lua docs/library
                WORKING_DIRECTORY ${ROOT} RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "luacheck warned about the project's own scripts:\n${out}")
endif()
execute_process(COMMAND ${LUACHECK} --no-color tests/lint/misspelt.lua
                WORKING_DIRECTORY ${ROOT} RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(status EQUAL 0 OR NOT out MATCHES "accessing undefined variable 'VellCreatePlayr'"
   OR out MATCHES "VellSetPlayerController")
  message(FATAL_ERROR "luacheck did not catch exactly the misspelt function:\n${out}")
endif()
message("luacheck: the project's scripts pass, a misspelt function is caught")
