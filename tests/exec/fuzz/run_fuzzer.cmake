# Runs a libFuzzer target for 30 seconds: new inputs go to a fresh folder in
# the build tree, the checked-in seeds are only read, crash files land in the
# work folder.
#   cmake -DFUZZER=<exe> -DSEEDS=<seed folder> -DWORK=<work folder> -P run_fuzzer.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
execute_process(
  COMMAND ${FUZZER} -max_total_time=30 -max_len=4096 -timeout=10 -artifact_prefix=${WORK}/
          ${WORK}/corpus ${SEEDS}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fuzzer failed (${rc}); see ${WORK}")
endif()
