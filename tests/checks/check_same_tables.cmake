# Checks that two DLLs export the same names and import the same functions from the same DLLs, so
# that either can stand in for the other wherever one loads (the checked Bufnet.dll for the
# default one).
#   cmake -DREADOBJ=<llvm-readobj> -DSOURCE_DIR=<root> -DDLL=<dll> -DREFERENCE=<dll>
#         -P check_same_tables.cmake
cmake_minimum_required(VERSION 3.25)

foreach(strVar READOBJ SOURCE_DIR DLL REFERENCE)
  if(NOT ${strVar})
    message(FATAL_ERROR "${strVar} is not set")
  endif()
endforeach()
include(${SOURCE_DIR}/cmake/programs/BufnetPeTables.cmake)

set(listProblems)

# One problem per name that one list has and the other lacks.
function(_bufnet_compare strWhat listGot listWant)
  set(listExtra ${listGot})
  set(listMissing ${listWant})
  if(listWant)
    list(REMOVE_ITEM listExtra ${listWant})
  endif()
  if(listGot)
    list(REMOVE_ITEM listMissing ${listGot})
  endif()
  set(listFound)
  foreach(strName IN LISTS listExtra)
    list(APPEND listFound "${strWhat}: ${strName} only in ${DLL}")
  endforeach()
  foreach(strName IN LISTS listMissing)
    list(APPEND listFound "${strWhat}: ${strName} only in ${REFERENCE}")
  endforeach()
  set(listProblems ${listProblems} ${listFound} PARENT_SCOPE)
endfunction()

bufnet_pe_exports(${READOBJ} ${DLL} listNames listRvas)
bufnet_pe_exports(${READOBJ} ${REFERENCE} listReferenceNames listReferenceRvas)
_bufnet_compare("exported names" "${listNames}" "${listReferenceNames}")

# The DLLs' names without case, as the loader compares them, each with its imported names.
function(_bufnet_imports strFile outDlls strPrefix)
  bufnet_pe_imports(${READOBJ} ${strFile} listDlls)
  set(listLower)
  foreach(strDll IN LISTS listDlls)
    string(TOLOWER "${strDll}" strLower)
    list(APPEND listLower ${strLower})
    set(${strPrefix}_${strLower} "${BUFNET_PE_IMPORTS_${strDll}}" PARENT_SCOPE)
  endforeach()
  set(${outDlls} "${listLower}" PARENT_SCOPE)
endfunction()
_bufnet_imports(${DLL} listDlls got)
_bufnet_imports(${REFERENCE} listReferenceDlls want)
_bufnet_compare("imported DLLs" "${listDlls}" "${listReferenceDlls}")
set(nImports 0)
foreach(strDll IN LISTS listReferenceDlls)
  _bufnet_compare("imports from ${strDll}" "${got_${strDll}}" "${want_${strDll}}")
  list(LENGTH want_${strDll} nHere)
  math(EXPR nImports "${nImports} + ${nHere}")
endforeach()

bufnet_fail_on_problems("${DLL} differs from ${REFERENCE}" ${listProblems})
list(LENGTH listNames nNames)
list(LENGTH listDlls nDlls)
message(STATUS "${DLL}: the ${nNames} exported names and ${nImports} imports from ${nDlls} DLLs "
  "of ${REFERENCE}")
