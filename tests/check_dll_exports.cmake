# Checks the export and import tables of Bufnet.dll, as callers' linkers and the loader see them.
#
#   cmake -DOBJDUMP=<objdump> -DCXXFILT=<c++filt> -DDLL=<Bufnet.dll> -P check_dll_exports.cmake
#
# The DLL must export exactly the library's nineteen functions, each under its full typed name so
# that the overloads stay apart, and nothing else: no internal class or runtime symbol may leak
# into the interface. It must import only TolvaLib.dll and system DLLs: the C and C++ runtimes are
# linked in, so a caller ships no MinGW runtime DLL.
cmake_minimum_required(VERSION 3.25)

foreach(strVar OBJDUMP CXXFILT DLL)
  if(NOT ${strVar})
    message(FATAL_ERROR "${strVar} is not set")
  endif()
endforeach()

set(listExpected
  "BUFNET_AddReference(unsigned long long, int)"
  "BUFNET_Appending(unsigned long long, unsigned long long)"
  "BUFNET_Appending(unsigned long long, void const*, int, int)"
  "BUFNET_DecReference(unsigned long long, int)"
  "BUFNET_Delete(unsigned long long)"
  "BUFNET_GetContent(unsigned long long, CChildPairContainer<unsigned char*, int>&)"
  "BUFNET_GetLength(unsigned long long)"
  "BUFNET_Initial(unsigned int)"
  "BUFNET_Memcpy(unsigned long long, int, unsigned char*, int)"
  "BUFNET_Memcpy(unsigned long long, unsigned char*, int)"
  "BUFNET_New(void const*, int, int)"
  "BUFNET_NewCopyFrom(unsigned long long)"
  "BUFNET_NewNoData(void*&, int&)"
  "BUFNET_Prepend(unsigned long long, unsigned long long)"
  "BUFNET_Prepend(unsigned long long, void const*, int)"
  "BUFNET_Quit()"
  "BUFNET_SetDataLen(unsigned long long, unsigned int)"
  "BUFNET_TruncateBack(unsigned long long, unsigned int)"
  "BUFNET_TruncateFront(unsigned long long, unsigned int)")

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE strDump RESULT_VARIABLE nResult)
if(NOT nResult EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed (${nResult})")
endif()
string(REPLACE ";" "\\;" strDump "${strDump}")
string(REPLACE "\n" ";" listLines "${strDump}")

# The names follow the "[Ordinal/Name Pointer] Table" heading, one per line, up to a blank line.
set(bInNames FALSE)
set(listMangled)
set(listImports)
foreach(strLine IN LISTS listLines)
  if(strLine MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(bInNames TRUE)
  elseif(bInNames)
    if(strLine MATCHES "^[ \t]*\\[ *[0-9]+\\] +([^ \t]+)[ \t]*$")
      list(APPEND listMangled ${CMAKE_MATCH_1})
    else()
      set(bInNames FALSE)
    endif()
  endif()
  if(strLine MATCHES "^[ \t]*DLL Name: +([^ \t]+)")
    list(APPEND listImports ${CMAKE_MATCH_1})
  endif()
endforeach()

set(listExported)
foreach(strMangled IN LISTS listMangled)
  execute_process(COMMAND ${CXXFILT} ${strMangled} OUTPUT_VARIABLE strName
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE nResult)
  if(NOT nResult EQUAL 0)
    message(FATAL_ERROR "${CXXFILT} ${strMangled} failed (${nResult})")
  endif()
  list(APPEND listExported "${strName}")
endforeach()
list(SORT listExported)
list(SORT listExpected)

set(bFailed FALSE)
if(NOT listExported STREQUAL listExpected)
  set(listMissing ${listExpected})
  list(REMOVE_ITEM listMissing ${listExported})
  set(listExtra ${listExported})
  list(REMOVE_ITEM listExtra ${listExpected})
  list(LENGTH listExported nExported)
  string(REPLACE ";" "\n  " strMissing "${listMissing}")
  string(REPLACE ";" "\n  " strExtra "${listExtra}")
  message(SEND_ERROR "${DLL} exports ${nExported} names, not the 19 expected.\n"
    "Missing:\n  ${strMissing}\nUnexpected:\n  ${strExtra}")
  set(bFailed TRUE)
endif()

set(listUnexpectedImports)
foreach(strImport IN LISTS listImports)
  string(TOLOWER "${strImport}" strLower)
  if(NOT strLower MATCHES "^(tolvalib|kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\\.dll$")
    list(APPEND listUnexpectedImports ${strImport})
  endif()
endforeach()
if(NOT "TolvaLib.dll" IN_LIST listImports)
  message(SEND_ERROR "${DLL} does not import TolvaLib.dll (imports: ${listImports})")
  set(bFailed TRUE)
endif()
if(listUnexpectedImports)
  message(SEND_ERROR "${DLL} imports DLLs beyond TolvaLib.dll and the system's: "
    "${listUnexpectedImports}")
  set(bFailed TRUE)
endif()

if(bFailed)
  message(FATAL_ERROR "export/import table check failed")
endif()
list(LENGTH listExported nExported)
message(STATUS "${DLL}: ${nExported} exports as expected; imports ${listImports}")
