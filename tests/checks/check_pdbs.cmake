# Checks Bufnet.dll and TolvaLib.dll and their PDBs in BIN_DIR:
#   - the DLL's debug directory names the PDB by its file name alone, with no folder;
#   - the DLL carries no DWARF (.debug_* sections);
#   - the PDB holds the library's functions with their parameters and locals, and line tables
#     for its own sources, named relative to the source root (below C:\bufnet).
# Prints, per PDB, how many functions, parameters and locals it holds.
# Run with cmake -P and -DPDBUTIL=<llvm-pdbutil> -DREADOBJ=<llvm-readobj> -DBIN_DIR=<folder>.
cmake_minimum_required(VERSION 3.19)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/programs/BufnetRunOrFail.cmake)

# Per library: a function, one of its parameters, and one of the library's source files.
set(Bufnet_FUNCTION BUFNET_GetLength)
set(Bufnet_PARAMETER hBlock)
set(Bufnet_SOURCE "basiclibrary\\\\bufnet\\\\bufnetmanager\\\\bufnetmanager.cpp")
set(TolvaLib_FUNCTION TOLVASDK_CreateSingleton)
set(TolvaLib_PARAMETER pszTypeName)
set(TolvaLib_SOURCE "tolvalib\\\\tolvalib.cpp")

foreach(strName IN ITEMS Bufnet TolvaLib)
  set(strDll ${BIN_DIR}/${strName}.dll)
  set(strPdb ${BIN_DIR}/${strName}.pdb)

  bufnet_run_output(strDebugDir ${READOBJ} --coff-debug-directory ${strDll})
  string(REGEX MATCHALL "PDBFileName: [^\n]*" vecPdbNames "${strDebugDir}")
  if(NOT vecPdbNames STREQUAL "PDBFileName: ${strName}.pdb")
    message(SEND_ERROR
      "${strName}.dll: the debug directory names '${vecPdbNames}', not ${strName}.pdb alone")
  endif()

  bufnet_run_output(strSections ${READOBJ} --sections ${strDll})
  string(REGEX MATCHALL "Name: \\.debug_[a-z_]*" vecDwarf "${strSections}")
  if(vecDwarf)
    message(SEND_ERROR "${strName}.dll carries DWARF: ${vecDwarf}")
  endif()

  bufnet_run_output(strSymbols ${PDBUTIL} dump -symbols ${strPdb})
  # The function's record, then its records up to the next function.
  string(REGEX MATCH "S_GPROC32 [^\n]*`${${strName}_FUNCTION}`.*" strFunction "${strSymbols}")
  string(REGEX REPLACE "\n[^\n]*S_[GL]PROC32 .*" "" strFunction "${strFunction}")
  if(NOT strFunction)
    message(SEND_ERROR "${strName}.pdb has no function ${${strName}_FUNCTION}")
  elseif(NOT strFunction MATCHES "S_LOCAL [^\n]*`${${strName}_PARAMETER}`\n[^\n]*flags = param")
    message(SEND_ERROR "${strName}.pdb: ${${strName}_FUNCTION} has no parameter "
      "${${strName}_PARAMETER}:\n${strFunction}")
  endif()
  string(REGEX MATCHALL "S_[GL]PROC32[_A-Z]* " vecFunctions "${strSymbols}")
  list(LENGTH vecFunctions nFunctions)
  string(REGEX MATCHALL "S_LOCAL [^\n]*\n[^\n]*flags = [^\n]*" vecLocals "${strSymbols}")
  set(nParameters 0)
  set(nLocals 0)
  foreach(strLocal IN LISTS vecLocals)
    if(strLocal MATCHES "flags = param")
      math(EXPR nParameters "${nParameters} + 1")
    else()
      math(EXPR nLocals "${nLocals} + 1")
    endif()
  endforeach()
  if(NOT nLocals GREATER 0)
    message(SEND_ERROR "${strName}.pdb has no local variables")
  endif()

  bufnet_run_output(strLines ${PDBUTIL} dump -l ${strPdb})
  if(NOT strLines MATCHES "C:.bufnet.${${strName}_SOURCE} [^\n]*\n[^\n]*line/addr entries = [1-9]")
    message(SEND_ERROR "${strName}.pdb has no line table for ${${strName}_SOURCE}")
  endif()
  message(STATUS "${strName}.pdb: ${nFunctions} functions, ${nParameters} parameters, "
    "${nLocals} locals; "
    "${strName}.dll debug directory: ${vecPdbNames}")
endforeach()
