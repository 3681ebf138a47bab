# Program run with cmake -P at build time (cmake/BufnetWindowsNames.cmake). Writes the
# module-definition files that give Bufnet.dll and the MinGW stand-in TolvaLib.dll the names
# Microsoft's compiler uses, from the names BufnetMsvcNames.cmake computes:
#
#   cmake -DCLANGXX=<clang++> -DSOURCE_DIR=<source root> -DOUT_DIR=<dir>
#         [-DDEPFILE=<file> -DDEPFILE_TARGET=<output>] -P BufnetMsvcDefs.cmake
#
# With DEPFILE, it also writes there the headers and other files the names were computed from,
# as the compiler reports them, as a rule for DEPFILE_TARGET (the build's depfile).
#
#   Bufnet.def          linking Bufnet.dll with MinGW: each export's Microsoft name as the name of
#                       its entry in namespace BufnetMsvcEntry (exports/msvcentries.cpp), which
#                       has the export's signature, calls it and turns its std::bad_alloc into
#                       Microsoft's (the GCC names are exported by the code itself);
#   Bufnet-msvc.def     the Microsoft names alone, for Bufnet.lib, the import library of
#                       Microsoft's linker;
#   TolvaLib.def        linking the MinGW stand-in TolvaLib.dll: the Microsoft names of the five
#                       host functions and of the stand-in's controls (TOLVAHOST_*) as aliases,
#                       beside the GCC names;
#   TolvaLib-msvc.def   those Microsoft names alone, for TolvaLib.lib, the stand-in's import
#                       library for Microsoft's linker;
#   TolvaLib-import.def the import library Bufnet.dll links with: each host function's GCC name
#                       imported under its Microsoft name, as an MSVC-built Bufnet.dll imports it;
#   msvc-names.txt      the pairs, for people.
cmake_minimum_required(VERSION 3.25)

foreach(strVar CLANGXX SOURCE_DIR OUT_DIR)
  if(NOT ${strVar})
    message(FATAL_ERROR "${strVar} is not set")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/BufnetMsvcNames.cmake)
if(DEPFILE)
  bufnet_msvc_names(${CLANGXX} ${SOURCE_DIR} ${OUT_DIR}/msvc-names
    DEPFILE ${DEPFILE} ${DEPFILE_TARGET})
else()
  bufnet_msvc_names(${CLANGXX} ${SOURCE_DIR} ${OUT_DIR}/msvc-names)
endif()

function(_bufnet_write strFile strContent)
  file(WRITE ${OUT_DIR}/${strFile} "${strContent}")
endfunction()

set(strLinkDef "EXPORTS\n")
set(strMsDef "LIBRARY Bufnet.dll\nEXPORTS\n")
set(strText "Bufnet.dll exports (Microsoft name, GCC name):\n")
foreach(strMs strGnu IN ZIP_LISTS BUFNET_MSVC_EXPORT_NAMES BUFNET_GNU_EXPORT_NAMES)
  # _Z<n>BUFNET_<name><parameters> names the same function inside the namespace as
  # _ZN15BufnetMsvcEntry<n>BUFNET_<name>E<parameters>, as long as the parameters refer back to no
  # earlier part of the name, which a namespace would renumber: refused here rather than linked
  # to a wrong name.
  if(NOT strGnu MATCHES "^_Z([0-9]+)BUFNET_")
    message(FATAL_ERROR "cannot name the Microsoft-name entry of ${strGnu}")
  endif()
  set(nNameLen ${CMAKE_MATCH_1})
  string(LENGTH "_Z${nNameLen}" nStart)
  math(EXPR nParametersStart "${nStart} + ${nNameLen}")
  math(EXPR nFunctionLen "${nParametersStart} - 2")
  string(SUBSTRING "${strGnu}" 2 ${nFunctionLen} strFunction)
  string(SUBSTRING "${strGnu}" ${nParametersStart} -1 strParameters)
  if(strParameters MATCHES "S[0-9A-Z]*_")
    message(FATAL_ERROR "cannot name the Microsoft-name entry of ${strGnu}")
  endif()
  string(APPEND strLinkDef "  ${strMs}=_ZN15BufnetMsvcEntry${strFunction}E${strParameters}\n")
  string(APPEND strMsDef "  ${strMs}\n")
  string(APPEND strText "  ${strMs}  ${strGnu}\n")
endforeach()

set(strHostDef "EXPORTS\n")
set(strHostMsDef "LIBRARY TolvaLib.dll\nEXPORTS\n")
set(strImportDef "LIBRARY TolvaLib.dll\nEXPORTS\n")
string(APPEND strText "TolvaLib.dll functions imported by Bufnet.dll (Microsoft name, GCC name):\n")
foreach(strMs strGnu IN ZIP_LISTS BUFNET_MSVC_HOST_NAMES BUFNET_GNU_HOST_NAMES)
  string(APPEND strHostDef "  ${strMs}=${strGnu}\n")
  string(APPEND strHostMsDef "  ${strMs}\n")
  string(APPEND strImportDef "  ${strGnu} == ${strMs}\n")
  string(APPEND strText "  ${strMs}  ${strGnu}\n")
endforeach()
string(APPEND strText "The stand-in TolvaLib.dll's controls (Microsoft name, GCC name):\n")
foreach(strMs strGnu IN ZIP_LISTS BUFNET_MSVC_CONTROL_NAMES BUFNET_GNU_CONTROL_NAMES)
  string(APPEND strHostDef "  ${strMs}=${strGnu}\n")
  string(APPEND strHostMsDef "  ${strMs}\n")
  string(APPEND strText "  ${strMs}  ${strGnu}\n")
endforeach()

_bufnet_write(Bufnet.def "${strLinkDef}")
_bufnet_write(Bufnet-msvc.def "${strMsDef}")
_bufnet_write(TolvaLib.def "${strHostDef}")
_bufnet_write(TolvaLib-msvc.def "${strHostMsDef}")
_bufnet_write(TolvaLib-import.def "${strImportDef}")
_bufnet_write(msvc-names.txt "${strText}")
