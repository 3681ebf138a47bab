# Checks the helpers that the cmake -P checks share (cmake/programs/BufnetRunOrFail.cmake): each
# case is a small program run by a child cmake, which must succeed or stop with the message the
# table gives. A helper that let a failing command, a problem or a bad package (two top entries, a
# file and no folder, nothing) pass, or mixed standard error into the output it gives, would make
# every check built on it pass as well, or read what it checks wrongly.
#   cmake -DWORK_DIR=<folder, emptied first> -P check_program_helpers.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/programs/BufnetRunOrFail.cmake)

if(NOT WORK_DIR)
  message(FATAL_ERROR "WORK_DIR is not set")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/one/top ${WORK_DIR}/two/a ${WORK_DIR}/two/b)
file(WRITE ${WORK_DIR}/one/top/file.txt "x")
file(WRITE ${WORK_DIR}/two/a/file.txt "x")
file(WRITE ${WORK_DIR}/two/b/file.txt "x")
bufnet_run_or_fail(${CMAKE_COMMAND} -E chdir ${WORK_DIR}/one
  ${CMAKE_COMMAND} -E tar cf ${WORK_DIR}/one.zip --format=zip top)
bufnet_run_or_fail(${CMAKE_COMMAND} -E chdir ${WORK_DIR}/two
  ${CMAKE_COMMAND} -E tar cf ${WORK_DIR}/two.zip --format=zip a b)
# A package of one file and no folder, and an empty one.
file(MAKE_DIRECTORY ${WORK_DIR}/file-only ${WORK_DIR}/empty)
file(WRITE ${WORK_DIR}/none.txt "")
file(WRITE ${WORK_DIR}/file-only/file.txt "x")
bufnet_run_or_fail(${CMAKE_COMMAND} -E chdir ${WORK_DIR}/file-only
  ${CMAKE_COMMAND} -E tar cf ${WORK_DIR}/file-only.zip --format=zip file.txt)
bufnet_run_or_fail(${CMAKE_COMMAND} -E chdir ${WORK_DIR}/empty
  ${CMAKE_COMMAND} -E tar cf ${WORK_DIR}/empty.zip --format=zip --files-from=${WORK_DIR}/none.txt)
# A program that writes to standard output and to standard error.
file(WRITE ${WORK_DIR}/both-streams.cmake
  "message(STATUS \"to the output\")\nmessage(NOTICE \"to the error stream\")\n")

set(listFailures)
set(nCase 0)
# _case(<expected: PASS or the start of the error message> <program text>)
function(_case strExpected strProgram)
  math(EXPR nNext "${nCase} + 1")
  set(nCase ${nNext} PARENT_SCOPE)
  set(strFile ${WORK_DIR}/case${nNext}.cmake)
  set(strHelpers ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../cmake/programs/BufnetRunOrFail.cmake)
  file(WRITE ${strFile}
    "include(${strHelpers})\n${strProgram}\nmessage(STATUS \"reached the end\")\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${strFile} RESULT_VARIABLE nResult
    OUTPUT_VARIABLE strOut ERROR_VARIABLE strOut)
  string(REGEX REPLACE "[ \n]+" " " strFlat "${strOut}")
  if(strExpected STREQUAL "PASS")
    if(NOT nResult EQUAL 0 OR NOT strOut MATCHES "reached the end")
      list(APPEND listFailures "case ${nNext} should pass:\n${strProgram}\n${strOut}")
    endif()
  elseif(nResult EQUAL 0 OR strOut MATCHES "reached the end" OR
      NOT strFlat MATCHES "${strExpected}")
    list(APPEND listFailures
      "case ${nNext} should stop with '${strExpected}':\n${strProgram}\n${strOut}")
  endif()
  set(listFailures "${listFailures}" PARENT_SCOPE)
endfunction()

_case(PASS "bufnet_run_or_fail(${CMAKE_COMMAND} -E true)")
_case("false failed \\(1\\)" "bufnet_run_or_fail(${CMAKE_COMMAND} -E false)")
_case(PASS "bufnet_run_output(strOut ${CMAKE_COMMAND} -E echo hello)
if(NOT strOut STREQUAL \"hello\\n\")
  message(FATAL_ERROR \"wrong output: \${strOut}\")
endif()")
_case("false failed \\(1\\)" "bufnet_run_output(strOut ${CMAKE_COMMAND} -E false)")
_case(PASS "bufnet_run_output(strOut ${CMAKE_COMMAND} -P ${WORK_DIR}/both-streams.cmake)
if(NOT strOut STREQUAL \"-- to the output\\n\")
  message(FATAL_ERROR \"the output is not standard output alone: \${strOut}\")
endif()")
_case(PASS "bufnet_fail_on_problems(\"the heading\")")
_case("the heading: first problem second problem"
  "bufnet_fail_on_problems(\"the heading\" \"first problem\" \"second problem\")")
_case(PASS "bufnet_unpack_package(strTop ${WORK_DIR}/one.zip ${WORK_DIR}/unpacked-one)
if(NOT strTop STREQUAL \"${WORK_DIR}/unpacked-one/top\" OR NOT EXISTS \${strTop}/file.txt)
  message(FATAL_ERROR \"wrong top folder: \${strTop}\")
endif()")
_case("the package does not unpack into one folder"
  "bufnet_unpack_package(strTop ${WORK_DIR}/two.zip ${WORK_DIR}/unpacked-two)")
_case("the package does not unpack into one folder: ${WORK_DIR}/unpacked-file-only/file.txt"
  "bufnet_unpack_package(strTop ${WORK_DIR}/file-only.zip ${WORK_DIR}/unpacked-file-only)")
_case("the package does not unpack into one folder"
  "bufnet_unpack_package(strTop ${WORK_DIR}/empty.zip ${WORK_DIR}/unpacked-empty)")

if(listFailures)
  string(REPLACE ";" "\n\n" strFailures "${listFailures}")
  message(FATAL_ERROR "${strFailures}")
endif()
message(STATUS "${nCase} cases of the shared helpers behave as they must")
