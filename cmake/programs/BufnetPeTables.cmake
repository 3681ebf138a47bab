# Helper of the programs run with cmake -P (tests/checks/check_dll_exports.cmake,
# msvcabi/run.cmake): reads the export and import tables of a PE file (DLL or program) with llvm-readobj.
#
# bufnet_pe_exports(<llvm-readobj> <file> <out names> <out addresses>): the exported names and,
# at the same positions, the address (RVA) each leads to. Exports by ordinal alone are left out.
# bufnet_pe_imports(<llvm-readobj> <file> <out dlls>): the imported DLLs' names as the file spells
# them; for each, BUFNET_PE_IMPORTS_<dll> in the caller's scope lists the names imported from it
# ("#<ordinal>" for an import by ordinal).
# bufnet_pe_check_imports(<llvm-readobj> <file> <folders> <out problems> <out dlls>): checks the
# file's imports as the Windows loader resolves them: each imported DLL must be found in one of
# the folders (the first that has it, names compared without case) and must export every name
# imported from it. Imports by ordinal are reported too (none of ours may use one). Gives one line
# per problem, and the imported DLLs.
# bufnet_expect_same_names(<what> <got> <want>): compares two lists of names, order aside, and
# appends one problem naming both to the caller's listProblems when they differ.
cmake_minimum_required(VERSION 3.25)
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/BufnetRunOrFail.cmake)

function(_bufnet_readobj strReadobj strFile strOption outLines)
  execute_process(COMMAND ${strReadobj} ${strOption} ${strFile}
    OUTPUT_VARIABLE strOut ERROR_VARIABLE strErr RESULT_VARIABLE nResult)
  if(NOT nResult EQUAL 0)
    message(FATAL_ERROR "${strReadobj} ${strOption} ${strFile} failed (${nResult}): ${strErr}")
  endif()
  string(REPLACE ";" "\\;" strOut "${strOut}")
  string(REPLACE "\n" ";" listLines "${strOut}")
  set(${outLines} "${listLines}" PARENT_SCOPE)
endfunction()

function(bufnet_pe_exports strReadobj strFile outNames outRvas)
  _bufnet_readobj(${strReadobj} ${strFile} --coff-exports listLines)
  set(listNames)
  set(listRvas)
  set(strName "")
  foreach(strLine IN LISTS listLines)
    if(strLine MATCHES "^ *Export {")
      set(strName "")
    elseif(strLine MATCHES "^ *Name: (.+)$")
      set(strName "${CMAKE_MATCH_1}")
    elseif(strLine MATCHES "^ *RVA: (0x[0-9A-Fa-f]+)" AND NOT strName STREQUAL "")
      list(APPEND listNames "${strName}")
      list(APPEND listRvas "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${outNames} "${listNames}" PARENT_SCOPE)
  set(${outRvas} "${listRvas}" PARENT_SCOPE)
endfunction()

function(bufnet_pe_imports strReadobj strFile outDlls)
  _bufnet_readobj(${strReadobj} ${strFile} --coff-imports listLines)
  set(listDlls)
  set(strDll "")
  foreach(strLine IN LISTS listLines)
    if(strLine MATCHES "^ *Import {")
      set(strDll "")
    elseif(strLine MATCHES "^ *Name: (.+)$" AND strDll STREQUAL "")
      set(strDll "${CMAKE_MATCH_1}")
      list(APPEND listDlls "${strDll}")
      set(listSymbols_${strDll})
    elseif(strLine MATCHES "^ *Symbol: (.*) \\(([0-9]+)\\)$")
      if(CMAKE_MATCH_1 STREQUAL "")
        list(APPEND listSymbols_${strDll} "#${CMAKE_MATCH_2}")
      else()
        list(APPEND listSymbols_${strDll} "${CMAKE_MATCH_1}")
      endif()
    endif()
  endforeach()
  foreach(strDll IN LISTS listDlls)
    set(BUFNET_PE_IMPORTS_${strDll} "${listSymbols_${strDll}}" PARENT_SCOPE)
  endforeach()
  set(${outDlls} "${listDlls}" PARENT_SCOPE)
endfunction()

function(bufnet_pe_check_imports strReadobj strFile listFolders outProblems outDlls)
  bufnet_pe_imports(${strReadobj} ${strFile} listDlls)
  get_filename_component(strModule ${strFile} NAME)
  set(listFound)
  foreach(strDll IN LISTS listDlls)
    string(TOLOWER "${strDll}" strLower)
    set(strPath "")
    foreach(strFolder IN LISTS listFolders)
      file(GLOB listHere RELATIVE ${strFolder} ${strFolder}/*.dll ${strFolder}/*.DLL)
      foreach(strHere IN LISTS listHere)
        string(TOLOWER "${strHere}" strHereLower)
        if(strPath STREQUAL "" AND strHereLower STREQUAL strLower)
          set(strPath ${strFolder}/${strHere})
        endif()
      endforeach()
    endforeach()
    if(strPath STREQUAL "")
      list(APPEND listFound "${strModule}: ${strDll} is in none of ${listFolders}")
      continue()
    endif()
    bufnet_pe_exports(${strReadobj} ${strPath} listNames listRvas)
    foreach(strSymbol IN LISTS BUFNET_PE_IMPORTS_${strDll})
      if(strSymbol MATCHES "^#")
        list(APPEND listFound "${strModule}: imports ${strSymbol} by ordinal from ${strDll}")
      elseif(NOT strSymbol IN_LIST listNames)
        list(APPEND listFound "${strModule}: ${strPath} does not export ${strSymbol}")
      endif()
    endforeach()
  endforeach()
  set(${outProblems} "${listFound}" PARENT_SCOPE)
  set(${outDlls} "${listDlls}" PARENT_SCOPE)
endfunction()

# bufnet_pe_require_loadable(<llvm-readobj> "<what>" "<folders>" <module>...): stops the program
# with "<what> would not load together" and every problem that bufnet_pe_check_imports finds,
# unless each module's imports are found by name in the folders.
function(bufnet_pe_require_loadable strReadobj strWhat listFolders)
  set(listProblems)
  foreach(strModule IN LISTS ARGN)
    bufnet_pe_check_imports(${strReadobj} ${strModule} "${listFolders}" listFound listDlls)
    list(APPEND listProblems ${listFound})
  endforeach()
  bufnet_fail_on_problems("${strWhat} would not load together" ${listProblems})
endfunction()

function(bufnet_expect_same_names strWhat listGot listWant)
  list(SORT listGot)
  list(SORT listWant)
  if(NOT listGot STREQUAL listWant)
    string(REPLACE ";" "\n    " strGot "${listGot}")
    string(REPLACE ";" "\n    " strWant "${listWant}")
    set(listProblems ${listProblems}
      "${strWhat}:\n    ${strGot}\n  expected:\n    ${strWant}" PARENT_SCOPE)
  endif()
endfunction()
