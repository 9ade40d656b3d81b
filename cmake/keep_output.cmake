# For the scripts that write a file of the build from what a command printed into OUTPUT.tmp:
# bw_keep_output(WHAT STATUS ERRORS) gives OUTPUT its name when the command (named WHAT in the
# message) ended with STATUS 0, and otherwise removes it and fails with ERRORS. With GZIP set
# (the path of gzip), OUTPUT.gz is written beside it, without a time stamp, so that two builds
# give the same bytes.
function(bw_keep_output what status errors)
  if(NOT status EQUAL 0)
    file(REMOVE ${OUTPUT}.tmp)
    message(FATAL_ERROR "${what} ended with ${status}:\n${errors}")
  endif()
  file(RENAME ${OUTPUT}.tmp ${OUTPUT})
  if(GZIP)
    execute_process(COMMAND ${GZIP} -9 -n -f -k ${OUTPUT} RESULT_VARIABLE gzip_status)
    if(NOT gzip_status EQUAL 0)
      message(FATAL_ERROR "${GZIP} could not compress ${OUTPUT}")
    endif()
  endif()
endfunction()
