# Checks that a changed signature in the list of the exports (bufnet/exports/bufnetexports.inc) is
# enough: every unit made from the list either follows it or fails to compile. On a copy of
# basiclibrary/, the length of BUFNET_Memcpy (the copy from the start, which every unit uses)
# changes from int to unsigned int, in three steps, and each unit is compiled against the copy
# after each step:
#   1. the list alone:  every unit fails (the hand-written declaration in bufnet.h differs);
#   2. and bufnet.h:    the units that include the manager fail (its definition differs), the
#                       others compile and follow;
#   3. and the manager: every unit compiles and follows.
# A unit that follows compiles to an object that names the export (and the manager's method) with
# the new signature only: the old name appears neither among its symbols nor in its bytes (where a
# name to look up at run time would be).
#
#   cmake -DCXX=<compiler> [-DCXX_FLAGS=<flag>;...] -DNM=<nm> -DSOURCE_DIR=<source root>
#         [-DINCLUDES=<folder>;...] -DWORK_DIR=<folder, emptied first>
#         -DMANAGER_UNITS=<file>;... -DOTHER_UNITS=<file>;... -P check_export_list.cmake
# The units are paths relative to the source root (those under basiclibrary/ are compiled from the
# copy); MANAGER_UNITS are the ones that include the manager (bufnetmanager.h).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/programs/BufnetRunOrFail.cmake)

foreach(strVar CXX NM SOURCE_DIR WORK_DIR MANAGER_UNITS OTHER_UNITS)
  if(NOT ${strVar})
    message(FATAL_ERROR "${strVar} is not set")
  endif()
endforeach()

set(strCopy ${WORK_DIR}/source)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${strCopy})
file(COPY ${SOURCE_DIR}/basiclibrary DESTINATION ${strCopy})

# Replaces strOld by strNew in the copy of strFile, which must hold strOld exactly once.
function(_doctor strFile strOld strNew)
  bufnet_replace_once(${strCopy}/${strFile} "${strOld}" "${strNew}")
endfunction()

# Compiles strUnit against the copy; sets bCompiled and strOutput, and on success checks that the
# object names no function with the old signature.
function(_compile strUnit strObject)
  if(strUnit MATCHES "^basiclibrary/")
    set(strSource ${strCopy}/${strUnit})
  else()
    set(strSource ${SOURCE_DIR}/${strUnit})
  endif()
  set(listIncludes)
  foreach(strInclude IN LISTS INCLUDES)
    list(APPEND listIncludes -I ${strInclude})
  endforeach()
  execute_process(
    COMMAND ${CXX} ${CXX_FLAGS} ${listIncludes} -std=c++17 -Wall -Wextra -Werror -DBUFNET_BUILDING
      -DBUFNET_CHECKED_LIBRARY="unused" -I ${strCopy}/basiclibrary -I ${SOURCE_DIR}
      -I ${SOURCE_DIR}/tests -c ${strSource} -o ${strObject}
    RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut ERROR_VARIABLE strOut)
  set(strOutput "${strOut}" PARENT_SCOPE)
  if(NOT nResult EQUAL 0)
    set(bCompiled FALSE PARENT_SCOPE)
    return()
  endif()
  set(bCompiled TRUE PARENT_SCOPE)
  bufnet_run_output(strSymbols ${NM} ${strObject})
  # Itanium names with (Handle, BYTE*, int): the export, the entry of the same name, the manager's
  # method.
  set(strOldNames "BUFNET_MemcpyE?yPhi|CBufnetManager6MemcpyEyPhi")
  file(STRINGS ${strObject} listTexts REGEX "${strOldNames}")
  if(bDoctored AND (strSymbols MATCHES "${strOldNames}" OR listTexts))
    message(FATAL_ERROR "${strUnit} compiled against the doctored list but still names "
      "Memcpy with its old parameters:\n${strSymbols}\n${listTexts}")
  endif()
endfunction()

# Compiles every unit; listFailing are the units that must fail to compile (naming the export),
# every other one must compile and follow.
function(_step strStep listFailing)
  foreach(strUnit IN LISTS MANAGER_UNITS OTHER_UNITS)
    get_filename_component(strName ${strUnit} NAME_WE)
    _compile(${strUnit} ${WORK_DIR}/${strName}.o)
    list(FIND listFailing ${strUnit} nFailing)
    if(nFailing EQUAL -1 AND NOT bCompiled)
      message(FATAL_ERROR "${strStep}: ${strUnit} does not compile:\n${strOutput}")
    elseif(NOT nFailing EQUAL -1 AND bCompiled)
      message(FATAL_ERROR "${strStep}: ${strUnit} compiles although it disagrees with the list")
    elseif(NOT nFailing EQUAL -1 AND NOT strOutput MATCHES "Memcpy")
      message(FATAL_ERROR "${strStep}: ${strUnit} fails, but not for Memcpy:\n${strOutput}")
    endif()
  endforeach()
  message(STATUS "${strStep}: as expected")
endfunction()

# The copy as it is: everything compiles.
set(bDoctored FALSE)
_step("the list unchanged" "")
set(bDoctored TRUE)

_doctor(basiclibrary/bufnet/exports/bufnetexports.inc
  "Memcpy, (Handle hBlock, BYTE* pDstBuf, int nDstLen)"
  "Memcpy, (Handle hBlock, BYTE* pDstBuf, unsigned int nDstLen)")
_step("the list changed" "${MANAGER_UNITS};${OTHER_UNITS}")

_doctor(basiclibrary/bufnet/exports/bufnet.h
  "BUFNET_Memcpy(Handle hBlock, BYTE* pDstBuf, int nDstLen)"
  "BUFNET_Memcpy(Handle hBlock, BYTE* pDstBuf, unsigned int nDstLen)")
_step("the list and bufnet.h changed" "${MANAGER_UNITS}")

_doctor(basiclibrary/bufnet/bufnetmanager/bufnetmanager.h
  "CBufnetManager::Memcpy(Handle hBlock, BYTE* pDstBuf, int nDstLen)"
  "CBufnetManager::Memcpy(Handle hBlock, BYTE* pDstBuf, unsigned int nDstLen)")
_step("the list, bufnet.h and the manager changed" "")
