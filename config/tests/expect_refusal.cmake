# Runs PROGRAM with ARGS (a ;-list) and passes only when it fails with EXPECT in its error output:
# a failure for any other reason (a crash, an unreadable folder) is not the refusal under test.
execute_process(COMMAND "${PROGRAM}" ${ARGS} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} succeeded; expected it to refuse with: ${EXPECT}")
endif()
string(FIND "${err}" "${EXPECT}" at)
if(at LESS 0)
  message(FATAL_ERROR "${PROGRAM} failed (${rc}) without saying \"${EXPECT}\":\n${out}${err}")
endif()
