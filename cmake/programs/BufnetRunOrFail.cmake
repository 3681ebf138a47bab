# For cmake -P programs: bufnet_run_or_fail(<command> <args>...) runs the command and stops the
# program with the command, its exit status and its output when that status is not 0.
function(bufnet_run_or_fail)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut
    ERROR_VARIABLE strOut)
  if(NOT nResult EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${nResult}):\n${strOut}")
  endif()
endfunction()
