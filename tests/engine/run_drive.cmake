# Runs the driver on SCRIPT and compares its standard output with EXPECTED.
execute_process(COMMAND ${DRIVE} --assets ${ASSETS} --seed 7 --script ${SCRIPT}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "driver exited with ${rc}:\n${err}\n${out}")
endif()
file(READ ${EXPECTED} want)
if(NOT out STREQUAL want)
  message(FATAL_ERROR "driver output differs.\n--- got\n${out}\n--- want\n${want}")
endif()
