# Runs PROGRAM with OPTION and writes what it prints on standard output to OUTPUT; with GZIP set
# (the path of gzip), also writes OUTPUT.gz, compressed without a time stamp so that two builds
# give the same bytes. The engine variables are cleared: the program checks them before it looks
# at its options, and the build's environment must not decide whether the texts come out.
#   cmake -DPROGRAM=... -DOPTION=... -DOUTPUT=... [-DGZIP=...] -P program_output.cmake
foreach(var PROGRAM OPTION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "program_output.cmake needs -D${var}=...")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/keep_output.cmake)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DOCKER_HOST --unset=DOCKER_CERT_PATH
          --unset=DOCKER_API_VERSION --unset=DOCKER_TLS_VERIFY
          ${PROGRAM} ${OPTION}
  OUTPUT_FILE ${OUTPUT}.tmp
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
bw_keep_output("${PROGRAM} ${OPTION}" "${status}" "${errors}")
