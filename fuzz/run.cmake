# One bounded fuzz run, from the seed corpus, with a fixed seed:
#   cmake -DFUZZER=<target> -DSEEDS=<seed corpus> -DCORPUS=<work corpus>
#         -DSECONDS=<n> -P run.cmake
# New inputs go to CORPUS (created here); a crashing input is written there
# too, as crash-<hash>, and named in the output.
file(MAKE_DIRECTORY ${CORPUS})
execute_process(
    COMMAND ${FUZZER} -seed=1 -max_total_time=${SECONDS} -max_len=4096 -timeout=20
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=${CORPUS}/
        ${CORPUS} ${SEEDS}
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${FUZZER} failed (${rc}); its input is in ${CORPUS}")
endif()
