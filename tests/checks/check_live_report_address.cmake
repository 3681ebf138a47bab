# The checked build's report of a chain left live names the module and an address that addr2line
# takes for it, in a position-independent program and in one linked with -no-pie (which is loaded
# at the addresses of its file): each PROGRAM leaves one chain live, made in the function
# LeftLiveByThisFunction of tests/checked_left_live.cpp, and addr2line must name that function and
# that file for the address the report gives.
#   cmake -DADDR2LINE=<addr2line> -DPROGRAMS=<program>;... -P check_live_report_address.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/programs/BufnetRunOrFail.cmake)

set(listProblems)
foreach(strProgram IN LISTS PROGRAMS)
  execute_process(COMMAND ${strProgram} RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut
    ERROR_VARIABLE strErr)
  if(NOT nResult EQUAL 0)
    list(APPEND listProblems "${strProgram} failed (${nResult}): ${strErr}")
    continue()
  endif()
  if(NOT strErr MATCHES "still live at exit: 1 byte, made by BUFNET_New called from ([^\n]+)\\+0x([0-9a-f]+)\n")
    list(APPEND listProblems "${strProgram}: no report of the chain it left: ${strErr}")
    continue()
  endif()
  set(strModule ${CMAKE_MATCH_1})
  set(strAddress 0x${CMAKE_MATCH_2})
  file(REAL_PATH ${strModule} strModuleReal)
  file(REAL_PATH ${strProgram} strProgramReal)
  if(NOT strModuleReal STREQUAL strProgramReal)
    list(APPEND listProblems "${strProgram}: the report names the module ${strModule}")
    continue()
  endif()
  bufnet_run_output(strPlace ${ADDR2LINE} -f -e ${strModule} ${strAddress})
  if(NOT strPlace MATCHES "^LeftLiveByThisFunction\n[^\n]*checked_left_live\\.cpp:[0-9]+")
    string(STRIP "${strPlace}" strPlace)
    list(APPEND listProblems
      "${strProgram}: addr2line -f -e ${strModule} ${strAddress} gives '${strPlace}', not LeftLiveByThisFunction in checked_left_live.cpp")
  else()
    string(REGEX REPLACE "\n" " " strFlat "${strPlace}")
    message(STATUS "${strModule}+${strAddress}: ${strFlat}")
  endif()
endforeach()
bufnet_fail_on_problems("the live chain's report does not lead addr2line to the call" ${listProblems})
