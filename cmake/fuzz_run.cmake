# Runs one fuzz target for FUZZ_SECONDS on its corpus: the committed seeds in SEEDS_DIR and
# what earlier runs found, kept in WORK_DIR (new inputs go there, never into the sources).
# A crash, a leak, a time-out or a failed assertion of the target fails the run.
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(
  COMMAND ${TARGET} -max_total_time=${FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
          -print_final_stats=1 -artifact_prefix=${WORK_DIR}/../ ${WORK_DIR} ${SEEDS_DIR}
  RESULT_VARIABLE ran)
if(NOT ran EQUAL 0)
  message(FATAL_ERROR "${TARGET} failed (${ran}); the input is beside ${WORK_DIR}")
endif()
