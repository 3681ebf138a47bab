# The checked Bufnet.dll starts each process at a generation of its own: PROGRAM (firsthandle.cpp,
# beside bin/checked/Bufnet.dll) runs twice under Wine, and the two first chains, both in the
# table's first slot, must have different handles; the second run must refuse the first run's
# handle, with its report, and answer 0 for it.
# Run with cmake -P and:
#   PROGRAM  the program     WINE  wine     HOST_DIR  the folder of TolvaLib.dll
cmake_minimum_required(VERSION 3.19)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/programs/BufnetRunOrFail.cmake)

get_filename_component(strDir ${PROGRAM} DIRECTORY)
set(ENV{WINEPATH} ${HOST_DIR})
set(listHandles)
foreach(nRun IN ITEMS 1 2)
  execute_process(COMMAND ${WINE} ${PROGRAM} WORKING_DIRECTORY ${strDir}
    RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut ERROR_VARIABLE strErr TIMEOUT 120)
  if(NOT nResult EQUAL 0 OR NOT strOut MATCHES "first handle: (0x[0-9a-f]+)")
    message(FATAL_ERROR "run ${nRun} of ${PROGRAM} failed (${nResult}):\n${strOut}\n${strErr}")
  endif()
  set(strHandle ${CMAKE_MATCH_1})
  message(STATUS "run ${nRun}: first handle ${strHandle}")
  list(APPEND listHandles ${strHandle})
  if(nRun EQUAL 2)
    list(GET listHandles 0 strOther)
    if(NOT strOut MATCHES "the other run's handle here: length 0\n"
        OR NOT strErr MATCHES "BUFNET_GetLength: hBlock ${strOther} is not a live chain")
      message(SEND_ERROR "run 2 did not refuse run 1's handle ${strOther}:\n${strOut}\n${strErr}")
    endif()
  endif()
  set(ENV{BUFNET_TEST_OTHER_RUN_HANDLE} ${strHandle})
endforeach()
list(GET listHandles 0 strOne)
list(GET listHandles 1 strTwo)
foreach(strHandle IN ITEMS ${strOne} ${strTwo})
  if(NOT strHandle MATCHES "000001$")
    message(SEND_ERROR "the first chain of a run is not in the table's first slot: ${strHandle}")
  endif()
endforeach()
if(strOne STREQUAL strTwo)
  message(FATAL_ERROR "both runs made their first chain with the handle ${strOne}")
endif()
