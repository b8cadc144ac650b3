# Runs txt2man, whose page goes to standard output.
# -D TXT2MAN=... -D INPUT=... -D OUTPUT=... -D VERSION=...
execute_process(
  COMMAND ${TXT2MAN} -t zorv-gui -s 1 -r "zorv ${VERSION}" -v "User Commands" -P zorv ${INPUT}
  OUTPUT_FILE ${OUTPUT}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "txt2man failed on ${INPUT}")
endif()
