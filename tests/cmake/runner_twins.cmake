# Two tests whose scripts have one name, run side by side: each gets a folder
# of its own (NAME, NAME-2), with its own output and log.
#   -DEMULATOR= -DPROGRAM= -DTWINS=<folder of first/ and second/> -DKEPT=<scratch folder>
file(REMOVE_RECURSE "${KEPT}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --jobs 2 --keep-logs ${KEPT}
                        --test ${TWINS}/first/same.lua ${TWINS}/second/same.lua
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "exit status ${status}:\n${out}\n${err}")
endif()
foreach(case "same|first" "same-2|second")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 folder)
  list(GET case 1 twin)
  if(NOT EXISTS "${KEPT}/${folder}/vell_native.log" OR NOT EXISTS "${KEPT}/${folder}/stdout.txt")
    message(FATAL_ERROR "no log or output kept in ${KEPT}/${folder}")
  endif()
  file(READ "${KEPT}/${folder}/stdout.txt" printed)
  file(STRINGS "${KEPT}/${folder}/vell_native.log" starts REGEX "HadesModInit - ")
  list(LENGTH starts n)
  if(NOT printed MATCHES "twin: ${twin}\r?\n" OR NOT n EQUAL 1)
    message(FATAL_ERROR "${folder} is not the ${twin} test's alone: ${n} start(s), output:\n${printed}")
  endif()
endforeach()
message("runner: two tests of one name kept apart")
