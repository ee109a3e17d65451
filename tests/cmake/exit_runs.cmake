# Runs GameSim RUNS times, one process each (scripts that end the process
# while a game thread is inside a hooked call, or a start-up under busy game
# threads); each run must end by itself, with the status expected, before
# TIMEOUT seconds.
#   -DEMULATOR= -DPROGRAM= -DARGS=a|b -DRUNS= -DSTATUS= -DTIMEOUT=
string(REPLACE "|" ";" ARGS "${ARGS}")
foreach(n RANGE 1 ${RUNS})
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGS} TIMEOUT ${TIMEOUT}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL STATUS)
    message(FATAL_ERROR "run ${n}: status ${status}, expected ${STATUS} (a timeout: the "
                        "process did not end)\n${out}\n${err}")
  endif()
endforeach()
message("${RUNS} of ${RUNS} runs exited")
