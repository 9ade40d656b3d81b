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

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DOCKER_HOST --unset=DOCKER_CERT_PATH
          --unset=DOCKER_API_VERSION --unset=DOCKER_TLS_VERIFY
          ${PROGRAM} ${OPTION}
  OUTPUT_FILE ${OUTPUT}.tmp
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "${PROGRAM} ${OPTION} ended with ${status}:\n${errors}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})

if(GZIP)
  execute_process(COMMAND ${GZIP} -9 -n -f -k ${OUTPUT} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${GZIP} could not compress ${OUTPUT}")
  endif()
endif()
