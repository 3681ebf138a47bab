# Checks the export and import tables of Bufnet.dll, as callers' linkers and the loader see them.
#
#   cmake -DREADOBJ=<llvm-readobj> -DCXXFILT=<c++filt> -DCLANGXX=<clang++> -DSOURCE_DIR=<root>
#         -DWORK_DIR=<scratch dir> -DEXPECTED=<exports.expected> -DDLL=<Bufnet.dll>
#         -P check_dll_exports.cmake
#
# Exports: exactly the library's functions (EXPECTED, one demangled GCC signature a line), each
# under two names: GCC's name, and the name that clang, compiling the library's headers for
# Microsoft's ABI, gives the declaration now. The Microsoft name leads to an entry of its own (it
# turns std::bad_alloc into Microsoft's exception), so the names lead to as many addresses, none
# shared. Nothing else: no internal class or runtime symbol may leak into the interface.
# Imports: only TolvaLib.dll and system DLLs (the C and C++ runtimes are linked in, so a caller
# ships no MinGW runtime DLL), and from TolvaLib.dll exactly the five host functions under their
# Microsoft names, as an MSVC-built Bufnet.dll imports them.
cmake_minimum_required(VERSION 3.25)

foreach(strVar READOBJ CXXFILT CLANGXX SOURCE_DIR WORK_DIR EXPECTED DLL)
  if(NOT ${strVar})
    message(FATAL_ERROR "${strVar} is not set")
  endif()
endforeach()

include(${SOURCE_DIR}/cmake/programs/BufnetMsvcNames.cmake)
include(${SOURCE_DIR}/cmake/programs/BufnetPeTables.cmake)
bufnet_msvc_names(${CLANGXX} ${SOURCE_DIR} ${WORK_DIR})
bufnet_pe_exports(${READOBJ} ${DLL} listNames listRvas)
bufnet_pe_imports(${READOBJ} ${DLL} listImportDlls)

set(listProblems)

# Every exported name, by kind; the address of each.
set(listGnu)
set(listMs)
foreach(strName IN LISTS listNames)
  if(strName MATCHES "^_Z")
    list(APPEND listGnu ${strName})
  elseif(strName MATCHES "^\\?")
    list(APPEND listMs ${strName})
  else()
    list(APPEND listProblems "exported, neither a GCC nor a Microsoft C++ name: ${strName}")
  endif()
endforeach()

# The GCC names are the expected functions.
set(listDemangled)
foreach(strMangled IN LISTS listGnu)
  execute_process(COMMAND ${CXXFILT} ${strMangled} OUTPUT_VARIABLE strName
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE nResult)
  if(NOT nResult EQUAL 0)
    message(FATAL_ERROR "${CXXFILT} ${strMangled} failed (${nResult})")
  endif()
  list(APPEND listDemangled "${strName}")
endforeach()
file(STRINGS ${EXPECTED} listExpected)
list(SORT listDemangled)
list(SORT listExpected)
if(NOT listDemangled STREQUAL listExpected)
  set(listMissing ${listExpected})
  list(REMOVE_ITEM listMissing ${listDemangled})
  set(listExtra ${listDemangled})
  list(REMOVE_ITEM listExtra ${listExpected})
  list(APPEND listProblems "GCC names missing: ${listMissing}" "GCC names unexpected: ${listExtra}")
endif()

# Each function's Microsoft name as clang computes it, at an address of its own.
list(LENGTH BUFNET_MSVC_EXPORT_NAMES nFunctions)
list(LENGTH listExpected nExpected)
if(NOT nFunctions EQUAL nExpected)
  list(APPEND listProblems
    "the header declares ${nFunctions} exports, the expected list has ${nExpected}")
endif()
set(listRvaSet)
foreach(strMs strGnu IN ZIP_LISTS BUFNET_MSVC_EXPORT_NAMES BUFNET_GNU_EXPORT_NAMES)
  list(FIND listNames "${strMs}" nMs)
  list(FIND listNames "${strGnu}" nGnu)
  if(nMs EQUAL -1)
    list(APPEND listProblems "Microsoft name not exported: ${strMs} (for ${strGnu})")
  elseif(nGnu EQUAL -1)
    list(APPEND listProblems "GCC name not exported: ${strGnu}")
  else()
    list(GET listRvas ${nMs} strMsRva)
    list(GET listRvas ${nGnu} strGnuRva)
    if(strMsRva STREQUAL strGnuRva)
      list(APPEND listProblems
        "${strMs} leads to ${strGnu} itself (${strGnuRva}), not to its Microsoft-name entry")
    endif()
    list(APPEND listRvaSet ${strGnuRva} ${strMsRva})
  endif()
endforeach()
set(listExtraMs ${listMs})
if(BUFNET_MSVC_EXPORT_NAMES)
  list(REMOVE_ITEM listExtraMs ${BUFNET_MSVC_EXPORT_NAMES})
endif()
if(listExtraMs)
  list(APPEND listProblems "Microsoft names that no declaration has now (stale): ${listExtraMs}")
endif()
list(REMOVE_DUPLICATES listRvaSet)
list(LENGTH listRvaSet nAddresses)
list(LENGTH listNames nNames)
math(EXPR nTwice "2 * ${nExpected}")
if(NOT nAddresses EQUAL nTwice OR NOT nNames EQUAL nTwice)
  list(APPEND listProblems "${nNames} names at ${nAddresses} addresses, not ${nExpected} "
    "functions under two names each, each name at an address of its own")
endif()

# Imports.
set(listHostImports)
foreach(strDll IN LISTS listImportDlls)
  string(TOLOWER "${strDll}" strLower)
  if(strLower STREQUAL "tolvalib.dll")
    set(listHostImports ${BUFNET_PE_IMPORTS_${strDll}})
  elseif(NOT strLower MATCHES "^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\\.dll$")
    list(APPEND listProblems "imports a DLL beyond TolvaLib.dll and the system's: ${strDll}")
  endif()
endforeach()
bufnet_expect_same_names("imports from TolvaLib.dll (the Microsoft names)" "${listHostImports}"
  "${BUFNET_MSVC_HOST_NAMES}")

bufnet_fail_on_problems("${DLL}" ${listProblems})
string(REPLACE ";" "\n  " strMsNames "${BUFNET_MSVC_EXPORT_NAMES}")
message(STATUS "${DLL}: ${nExpected} functions under ${nNames} names; Microsoft names:\n"
  "  ${strMsNames}\nimports from TolvaLib.dll: ${listHostImports}; DLLs: ${listImportDlls}")
