# Checks that an export added to the list of the exports (bufnet/exports/bufnetexports.inc) reaches
# every table that must hold one row per export: on a copy of the sources, BUFNET_IsEmpty(Handle)
# is added to the list and declared in bufnet.h, as a developer adding an export starts, and each
# unit that holds such a table is compiled against the copy (syntax and templates only):
#   FOLLOWING  units whose tables are made from the list: each must compile with the new export;
#   SITES      units with a row per export written by hand: each must fail to compile, with an
#              error that names the file a developer must edit (the unit's SITE, given as
#              <unit>=<text the error must hold>).
# The unchanged sources are compiled by the build itself, so the failures are the new export's.
#
#   cmake -DCXX=<compiler> [-DCXX_FLAGS=<flag>;...] -DSOURCE_DIR=<source root>
#         [-DINCLUDES=<folder>;...] [-DCHECKED_UNITS=<file>;...] -DFOLLOWING=<file>;...
#         -DSITES=<file>=<text>;... [-DCLANGXX=<clang++, for msvcabi/callerlist.cpp>]
#         -DWORK_DIR=<folder, emptied first> -P check_export_added.cmake
# The units are paths relative to the source root; CHECKED_UNITS (among FOLLOWING) are compiled as
# the checked build's. Without CLANGXX the Microsoft-ABI caller's declarations are not checked.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/programs/BufnetRunOrFail.cmake)

foreach(strVar CXX SOURCE_DIR WORK_DIR FOLLOWING SITES)
  if(NOT ${strVar})
    message(FATAL_ERROR "${strVar} is not set")
  endif()
endforeach()

set(strCopy ${WORK_DIR}/source)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${strCopy})
foreach(strFolder IN ITEMS basiclibrary tests bench msvcabi tolvalib)
  file(COPY ${SOURCE_DIR}/${strFolder} DESTINATION ${strCopy})
endforeach()
# The instruction counter's client requests, as no-ops: only the compiler's verdict is wanted.
file(WRITE ${WORK_DIR}/standins/valgrind/callgrind.h
  "#define CALLGRIND_ZERO_STATS\n#define CALLGRIND_TOGGLE_COLLECT\n"
  "#define CALLGRIND_DUMP_STATS_AT(name) ((void)(name))\n")

# Inserts strNew after strAfter in the copy of strFile, which must hold strAfter exactly once.
function(_insert_after strFile strAfter strNew)
  bufnet_replace_once(${strCopy}/${strFile} "${strAfter}" "${strAfter}${strNew}")
endfunction()

_insert_after(basiclibrary/bufnet/exports/bufnetexports.inc
  "BUFNET_EXPORT(GetLength, CALL, int, GetLength, (Handle hBlock), (hBlock), GIVES(0))\n"
  "BUFNET_EXPORT(IsEmpty, CALL, bool, IsEmpty, (Handle hBlock), (hBlock), GIVES(true))\n")
_insert_after(basiclibrary/bufnet/exports/bufnet.h
  "BUFNET_API int BUFNET_GetLength(Handle hBlock);\n"
  "BUFNET_API bool BUFNET_IsEmpty(Handle hBlock);\n")

# Compiles strUnit of the copy; sets bCompiled and strOutput.
function(_compile strUnit)
  set(listIncludes)
  foreach(strInclude IN LISTS INCLUDES)
    list(APPEND listIncludes -I ${strInclude})
  endforeach()
  set(listDefines)
  if(strUnit IN_LIST CHECKED_UNITS)
    set(listDefines -DBUFNET_CHECKED_HANDLES)
  endif()
  execute_process(
    COMMAND ${CXX} ${CXX_FLAGS} ${listIncludes} -std=c++17 -Wall -Wextra -Werror -fsyntax-only
      -DBUFNET_BUILDING -DBUFNET_CHECKED_LIBRARY="unused" ${listDefines}
      -I ${WORK_DIR}/standins -I ${strCopy}/basiclibrary -I ${strCopy} -I ${strCopy}/tests
      ${strCopy}/${strUnit}
    RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut ERROR_VARIABLE strOut)
  set(strOutput "${strOut}" PARENT_SCOPE)
  if(nResult EQUAL 0)
    set(bCompiled TRUE PARENT_SCOPE)
  else()
    set(bCompiled FALSE PARENT_SCOPE)
  endif()
endfunction()

set(listProblems)
foreach(strUnit IN LISTS FOLLOWING)
  _compile(${strUnit})
  if(NOT bCompiled)
    list(APPEND listProblems "${strUnit} is made from the list but does not compile with the "
      "added export:\n${strOutput}")
  else()
    message(STATUS "follows the added export: ${strUnit}")
  endif()
endforeach()
foreach(strSite IN LISTS SITES)
  if(NOT strSite MATCHES "^([^=]+)=(.+)$")
    message(FATAL_ERROR "SITES: '${strSite}' is not <unit>=<text>")
  endif()
  set(strUnit ${CMAKE_MATCH_1})
  set(strNamed "${CMAKE_MATCH_2}")
  _compile(${strUnit})
  if(bCompiled)
    list(APPEND listProblems "${strUnit} has no row for the added export and still compiles")
  elseif(NOT strOutput MATCHES "${strNamed}")
    list(APPEND listProblems "${strUnit} fails without naming '${strNamed}':\n${strOutput}")
  else()
    message(STATUS "names the site to edit: ${strUnit} ('${strNamed}')")
  endif()
endforeach()
# The Microsoft-ABI caller's own declarations.
if(CLANGXX)
  execute_process(
    COMMAND ${CLANGXX} --target=x86_64-pc-windows-msvc -std=c++17 -Wall -Wextra -Werror
      -ffreestanding -fsyntax-only -I ${strCopy}/basiclibrary ${strCopy}/msvcabi/callerlist.cpp
    RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut ERROR_VARIABLE strOut)
  if(nResult EQUAL 0)
    list(APPEND listProblems "msvcabi/caller.h lacks BUFNET_IsEmpty, yet callerlist.cpp compiles")
  elseif(NOT strOut MATCHES "BUFNET_IsEmpty")
    list(APPEND listProblems "msvcabi/callerlist.cpp fails without naming BUFNET_IsEmpty:\n"
      "${strOut}")
  else()
    message(STATUS "names the site to edit: msvcabi/caller.h (BUFNET_IsEmpty)")
  endif()
endif()
bufnet_fail_on_problems("an export added to the list" ${listProblems})
