# Runs an example program and checks what it printed:
#   cmake -DPROGRAM=<exe> [-DEMULATOR=<runner>] [-DARGS=<a,b,...>]
#         [-DINPUT=<file>] [-DEXPECTED=<file>] [-DMATCH1=<regex> ...]
#         -P run_example.cmake
# Passes when the program exits with 0 and its standard output equals the
# EXPECTED file, or contains a match of every MATCH<n> expression.

string(REPLACE "," ";" args "${ARGS}")
set(input_option "")
if(INPUT)
    set(input_option INPUT_FILE ${INPUT})
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${args} ${input_option}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
# A Windows program writes its line ends as CR LF.
string(REPLACE "\r\n" "\n" out "${out}")
message("${out}${err}")

if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} exited with ${rc}")
endif()
if(EXPECTED)
    file(READ ${EXPECTED} want)
    if(NOT out STREQUAL want)
        message(FATAL_ERROR "the output differs from ${EXPECTED}:\n${want}")
    endif()
endif()
set(n 1)
while(DEFINED MATCH${n})
    if(NOT out MATCHES "${MATCH${n}}")
        message(FATAL_ERROR "the output has no match for: ${MATCH${n}}")
    endif()
    math(EXPR n "${n} + 1")
endwhile()
