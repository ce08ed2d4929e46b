# Runs one program again and again, each run in a new process:
#   cmake -DPROGRAM=<file> [-DEMULATOR=<runner>] [-DARGS=<arguments>]
#         [-DARGS2=<argument>] -DTIMES=<n> -P repeat.cmake
# An argument @RUN@ stands for the number of the run, 1 to n. Fails on the
# first run that does not exit with 0 within a minute.
foreach(run RANGE 1 ${TIMES})
    string(REPLACE "@RUN@" "${run}" args "${ARGS}")
    execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${args} ${ARGS2}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "run ${run} of ${TIMES} ended with ${rc}:\n${out}${err}")
    endif()
endforeach()
message(STATUS "${TIMES} runs exited with 0; the last said: ${out}")
