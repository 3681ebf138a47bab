# Checks the export surface of the shared library on ELF platforms: the dynamic symbols it defines,
# read with nm and demangled with c++filt, must be exactly the functions listed in EXPECTED (one
# demangled signature a line), each defined as code. The linker's own markers are the only other
# names allowed.
# Usage: cmake -DNM=<nm> -DCXXFILT=<c++filt> -DLIBRARY=<libBufnet.so> -DEXPECTED=<list> -P <this>
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/programs/BufnetRunOrFail.cmake)

foreach(var NM CXXFILT LIBRARY EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_exports: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                COMMAND ${CXXFILT}
                OUTPUT_VARIABLE strSymbols RESULT_VARIABLE nResult)
if(NOT nResult EQUAL 0)
  message(FATAL_ERROR "check_exports: nm or c++filt failed on ${LIBRARY} (${nResult})")
endif()

file(STRINGS ${EXPECTED} listExpected)
set(listLinkerMarkers _init _fini __bss_start _edata _end)
set(listFound)
set(listProblems)
string(REPLACE "\n" ";" listLines "${strSymbols}")
foreach(strLine IN LISTS listLines)
  if(strLine STREQUAL "")
    continue()
  endif()
  # "<address> <type> <name>"; the demangled name may hold blanks.
  if(NOT strLine MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
    list(APPEND listProblems "unreadable line: ${strLine}")
    continue()
  endif()
  set(strType ${CMAKE_MATCH_1})
  set(strName "${CMAKE_MATCH_2}")
  if(strName IN_LIST listLinkerMarkers)
    continue()
  endif()
  if(NOT strName IN_LIST listExpected)
    list(APPEND listProblems "exported but not one of the functions: ${strName} (${strType})")
  elseif(NOT strType STREQUAL "T")
    list(APPEND listProblems "exported, but not as code: ${strName} (${strType})")
  endif()
  list(APPEND listFound "${strName}")
endforeach()

foreach(strName IN LISTS listExpected)
  list(FIND listFound "${strName}" nIndex)
  if(nIndex EQUAL -1)
    list(APPEND listProblems "missing: ${strName}")
  endif()
endforeach()
list(LENGTH listExpected nExpected)
list(LENGTH listFound nFound)

bufnet_fail_on_problems("${LIBRARY} exports the wrong surface" ${listProblems})
message(STATUS "${LIBRARY}: exactly the ${nExpected} functions (${nFound} symbols)")
