# Runs one program again and again, each run in a new process:
#   cmake -DPROGRAM=<file> [-DEMULATOR=<runner>] [-DARGS=<arguments>]
#         [-DARGS2=<argument>] -DTIMES=<n> [-DEXIT_MARK=<regex>
#         -DCONTROL=<argument>] -P repeat.cmake
# An argument @RUN@ stands for the number of the run, 1 to n. Fails on the
# first run that does not exit with 0 within a minute.
#
# With EXIT_MARK (for runs under an emulator that crashes or hangs now and
# then by itself when a process exits while its threads are busy): a run
# whose output shows EXIT_MARK, so that its main has returned, and that then
# crashed outside kiv (exit code 71, see exit_with_threads.cpp), was killed
# by a signal, or hung (for 30 s), is the emulator's own doing and is run again, at
# most TIMES more times in all. A crash inside kiv (exit code 70), any other
# failure, or more such runs fail. The program is also run TIMES times with
# the argument CONTROL, which makes no kiv call, and what that did is
# reported beside.
#
# Under Wine, a run whose process could not be started at all (Wine's
# launcher says "Application could not be started", so no line of the
# program ran) is run again as well, counted the same way.
set(limit 60)
if(DEFINED EXIT_MARK)
    set(limit 30)
endif()
set(extra 0)
set(run 1)
while(run LESS_EQUAL TIMES)
    string(REPLACE "@RUN@" "${run}" args "${ARGS}")
    execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${args} ${ARGS2}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT ${limit})
    if(NOT rc EQUAL 0)
        set(emulators FALSE)
        if("${out}${err}" MATCHES "Application could not be started")
            set(emulators TRUE)
        endif()
        if(DEFINED EXIT_MARK AND out MATCHES "${EXIT_MARK}"
           AND (rc EQUAL 71 OR NOT rc MATCHES "^[0-9]+$"))
            set(emulators TRUE)
        endif()
        if(NOT emulators OR extra GREATER_EQUAL TIMES)
            message(FATAL_ERROR "run ${run} of ${TIMES} ended with ${rc} "
                "(${extra} runs already repeated):\n${out}${err}")
        endif()
        math(EXPR extra "${extra} + 1")
        message(STATUS "run ${run} ended with ${rc} outside kiv; run again:\n${out}${err}")
        continue()
    endif()
    math(EXPR run "${run} + 1")
endwhile()
message(STATUS "${TIMES} runs exited with 0 (${extra} repeated); the last said: ${out}")

if(DEFINED CONTROL)
    set(control_failures "")
    foreach(i RANGE 1 ${TIMES})
        execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${CONTROL}
            RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET TIMEOUT ${limit})
        if(NOT rc EQUAL 0)
            list(APPEND control_failures "${rc}")
        endif()
    endforeach()
    list(LENGTH control_failures failed)
    message(STATUS "beside: the control without kiv failed ${failed} of ${TIMES} runs "
        "(${control_failures})")
endif()
