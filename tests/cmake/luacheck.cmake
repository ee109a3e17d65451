# luacheck with the project's .luacheckrc, as a mod author runs it:
#   -DLUACHECK= -DROOT=<the project's folder>
# The example match, the editor definitions and the mistakes' scripts pass
# with no warning; a misspelt function and a misspelt Sim field are caught.
execute_process(COMMAND ${LUACHECK} --no-color examples/versus/match.lua docs/library
                        tests/sim/mistakes
                WORKING_DIRECTORY ${ROOT} RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "luacheck warned about the project's own scripts:\n${out}")
endif()
execute_process(COMMAND ${LUACHECK} --no-color tests/lint/misspelt.lua
                WORKING_DIRECTORY ${ROOT} RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(status EQUAL 0 OR NOT out MATCHES "accessing undefined variable 'VellCreatePlayr'"
   OR NOT out MATCHES "accessing undefined field 'Frmae' of global 'Sim'"
   OR out MATCHES "VellSetPlayerController|'Frame'")
  message(FATAL_ERROR "luacheck did not catch exactly the misspelt function and Sim field:\n${out}")
endif()
message("luacheck: the project's scripts pass, a misspelt function and Sim field are caught")
