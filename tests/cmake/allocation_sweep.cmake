# Runs GameSim once for each allocation the plug-in makes from its start-up
# on, with that one allocation failing, until a run in which the chosen
# allocation is never made. Every run must end its scripts with status 0.
#   -DEMULATOR= -DPROGRAM= -DARGS=a|b (the scripts, which print
#   "failed allocations: <n>" at their end)
string(REPLACE "|" ";" ARGS "${ARGS}")
foreach(n RANGE 1 1000)
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} --fail-allocation ${n} ${ARGS}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL 0)
    message(FATAL_ERROR "allocation ${n} failing: exit status ${status}\n${out}\n${err}")
  endif()
  if(out MATCHES "failed allocations: 0")
    message("allocations 1 to ${n} each failed once; the last is never made")
    return()
  endif()
  if(NOT out MATCHES "failed allocations: 1")
    message(FATAL_ERROR "allocation ${n} failing: the script did not report its end\n${out}")
  endif()
endforeach()
message(FATAL_ERROR "more than 1000 allocations at start-up")
