# The Microsoft-name program (cmake/programs/BufnetMsvcDefs.cmake) on interfaces other than ours,
# each in a scratch tree whose three interface headers hold what the case says:
#
#   cmake -DCLANGXX=<clang++> -DSOURCE_DIR=<root> -DWORK_DIR=<scratch> -P msvc_names_cases.cmake
#
# - No export at all: a clear error that says so, and no .def file.
# - Exports but no host function and no control: the .def files list the exports, the host's
#   lists are empty (no entry made of an empty or missing name).
# - An export whose GCC parameters refer back to an earlier part of its name (S_, S0_): inside the
#   entries' namespace the same reference would mean another part, so the program refuses it with
#   an error that names it, and writes no .def file, rather than link a wrong entry.
cmake_minimum_required(VERSION 3.25)

foreach(strVar CLANGXX SOURCE_DIR WORK_DIR)
  if(NOT ${strVar})
    message(FATAL_ERROR "${strVar} is not set")
  endif()
endforeach()

set(listProblems)

# Runs the program on a tree whose bufnet.h holds strExports; sets nResult and strOutput.
function(_run_case strCase strExports)
  set(strTree ${WORK_DIR}/${strCase})
  file(REMOVE_RECURSE ${strTree})
  file(WRITE ${strTree}/basiclibrary/bufnet/exports/bufnet.h "${strExports}")
  file(WRITE ${strTree}/basiclibrary/common/tolvalib.h "")
  file(WRITE ${strTree}/tolvalib/tolvahost.h "")
  execute_process(COMMAND ${CMAKE_COMMAND} -DCLANGXX=${CLANGXX} -DSOURCE_DIR=${strTree}
      -DOUT_DIR=${strTree}/out -P ${SOURCE_DIR}/cmake/programs/BufnetMsvcDefs.cmake
    RESULT_VARIABLE nRun OUTPUT_VARIABLE strOut ERROR_VARIABLE strOut)
  set(nResult ${nRun} PARENT_SCOPE)
  set(strOutput "${strOut}" PARENT_SCOPE)
endfunction()

_run_case(no-exports "")
if(nResult EQUAL 0 OR NOT strOutput MATCHES "no exported function \\(BUFNET_\\*\\) found")
  list(APPEND listProblems "no exports: expected the error that says so, got (${nResult}):\n"
    "${strOutput}")
endif()
if(EXISTS ${WORK_DIR}/no-exports/out/Bufnet.def)
  list(APPEND listProblems "no exports: Bufnet.def was written")
endif()

_run_case(exports-only "int BUFNET_First(int);\nvoid BUFNET_Second(const char*, int);\n")
if(NOT nResult EQUAL 0)
  list(APPEND listProblems "exports only: failed (${nResult}):\n${strOutput}")
else()
  set(strOut ${WORK_DIR}/exports-only/out)
  file(READ ${strOut}/Bufnet.def strGot)
  set(strWant "EXPORTS\n"
    "  ?BUFNET_First@@YAHH@Z=_ZN15BufnetMsvcEntry12BUFNET_FirstEi\n"
    "  ?BUFNET_Second@@YAXPEBDH@Z=_ZN15BufnetMsvcEntry13BUFNET_SecondEPKci\n")
  string(CONCAT strWant ${strWant})
  if(NOT strGot STREQUAL strWant)
    list(APPEND listProblems "exports only: Bufnet.def is\n${strGot}expected\n${strWant}")
  endif()
  set(listEmptyFiles TolvaLib.def TolvaLib-msvc.def TolvaLib-import.def)
  set(listEmptyWant "EXPORTS\n" "LIBRARY TolvaLib.dll\nEXPORTS\n" "LIBRARY TolvaLib.dll\nEXPORTS\n")
  foreach(strFile strWant IN ZIP_LISTS listEmptyFiles listEmptyWant)
    file(READ ${strOut}/${strFile} strGot)
    if(NOT strGot STREQUAL strWant)
      list(APPEND listProblems "exports only: ${strFile} lists host names:\n${strGot}")
    endif()
  endforeach()
endif()

# The program on a tree whose bufnet.h holds strExports must refuse the GCC name strGnu.
macro(_expect_refused strCase strExports strGnu)
  _run_case(${strCase} "${strExports}")
  if(nResult EQUAL 0 OR NOT strOutput MATCHES "cannot name the Microsoft-name entry of ${strGnu}")
    list(APPEND listProblems "${strCase}: expected the error that names ${strGnu}, got "
      "(${nResult}):\n${strOutput}")
  endif()
  if(EXISTS ${WORK_DIR}/${strCase}/out/Bufnet.def)
    file(READ ${WORK_DIR}/${strCase}/out/Bufnet.def strGot)
    list(APPEND listProblems "${strCase}: Bufnet.def was written:\n${strGot}")
  endif()
endmacro()

_expect_refused(substitution-first "struct SPair {};\nvoid BUFNET_Join(SPair, SPair);\n"
  _Z11BUFNET_Join5SPairS_)
_expect_refused(substitution-second "void BUFNET_Pair(const char*, const char*);\n"
  _Z11BUFNET_PairPKcS0_)

if(listProblems)
  string(REPLACE ";" "\n" strProblems "${listProblems}")
  message(FATAL_ERROR "${strProblems}")
endif()
