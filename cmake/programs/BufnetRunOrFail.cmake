# For cmake -P programs, the one way they run a command that must succeed:
#   bufnet_run_or_fail(<command> <args>...) runs the command and stops the program with the
#     command, its exit status and its output (standard output and error together) when that
#     status is not 0;
#   bufnet_run_output(<var> <command> <args>...) does the same and sets <var> to the command's
#     standard output; on failure the message gives its standard error.
include_guard(GLOBAL)

function(bufnet_run_or_fail)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut
    ERROR_VARIABLE strOut)
  if(NOT nResult EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${nResult}):\n${strOut}")
  endif()
endfunction()

function(bufnet_run_output strOutVar)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut
    ERROR_VARIABLE strErr)
  if(NOT nResult EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${nResult}):\n${strErr}")
  endif()
  set(${strOutVar} "${strOut}" PARENT_SCOPE)
endfunction()
