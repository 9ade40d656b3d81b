# Runs the awk program SCRIPT over INPUT into OUTPUT, with each NAME=VALUE of the list VARS set
# as an awk variable; OUTPUT is written only when awk succeeds. With GZIP set (the path of
# gzip), also writes OUTPUT.gz, compressed without a time stamp so that two builds agree.
#   cmake -DAWK=... -DSCRIPT=... -DINPUT=... -DOUTPUT=... "-DVARS=a=1;b=2" [-DGZIP=...]
#         -P awk_filter.cmake
foreach(var AWK SCRIPT INPUT OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "awk_filter.cmake needs -D${var}=...")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/keep_output.cmake)
set(arguments "")
foreach(assignment IN LISTS VARS)
  list(APPEND arguments -v "${assignment}")
endforeach()
execute_process(COMMAND ${AWK} ${arguments} -f ${SCRIPT}
  INPUT_FILE ${INPUT}
  OUTPUT_FILE ${OUTPUT}.tmp
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
bw_keep_output("${SCRIPT}" "${status}" "${errors}")
