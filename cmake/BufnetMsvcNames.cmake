# The names that Microsoft's C++ compiler gives the library's interface, next to the names that
# GCC gives the same declarations.
#
# bufnet_msvc_names(<clang++> <source dir> <work dir>) compiles cmake/msvc-names/declarations.cpp,
# which includes the library's own headers, twice with clang: for the Microsoft target
# (x86_64-pc-windows-msvc) and for the MinGW target (x86_64-w64-mingw32, whose names are GCC's).
# From each compilation's syntax tree it takes the name the compiler gives every declaration, so
# that a changed signature changes both names and no name is ever written down by hand. It sets,
# in the caller's scope, four lists whose entries correspond one to one and are in declaration
# order:
#   BUFNET_MSVC_EXPORT_NAMES, BUFNET_GNU_EXPORT_NAMES: the exported functions (BUFNET_*);
#   BUFNET_MSVC_HOST_NAMES, BUFNET_GNU_HOST_NAMES: the host functions of common/tolvalib.h;
#   BUFNET_MSVC_CONTROL_NAMES, BUFNET_GNU_CONTROL_NAMES: the stand-in host's controls
#   (TOLVAHOST_*, tolvalib/tolvahost.h).
# Any error (clang missing or failing, the two compilations disagreeing) is fatal.
cmake_minimum_required(VERSION 3.25)

function(_bufnet_declared_names strClang strSourceDir strWorkDir strTarget outNames outMangled)
  set(strJson ${strWorkDir}/declarations-${strTarget}.json)
  execute_process(
    COMMAND ${strClang} --target=${strTarget} -std=c++17 -fsyntax-only -nostdinc++ -nostdlibinc
      -isystem ${strSourceDir}/cmake/msvc-names/std -I ${strSourceDir}/basiclibrary
      -I ${strSourceDir}
      -Xclang -ast-dump=json ${strSourceDir}/cmake/msvc-names/declarations.cpp
    OUTPUT_FILE ${strJson} ERROR_VARIABLE strErrors RESULT_VARIABLE nResult)
  if(NOT nResult EQUAL 0)
    message(FATAL_ERROR "${strClang} --target=${strTarget} failed on the declarations "
      "(${nResult}):\n${strErrors}")
  endif()
  # The dump is pretty-printed one key a line; a declaration's "mangledName" follows its "name".
  file(STRINGS ${strJson} listLines REGEX "^ *\"(name|mangledName)\": \"")
  set(strName "")
  set(listNames)
  set(listMangled)
  foreach(strLine IN LISTS listLines)
    if(strLine MATCHES "^ *\"name\": \"([^\"]*)\"")
      set(strName "${CMAKE_MATCH_1}")
    elseif(strLine MATCHES "^ *\"mangledName\": \"([^\"]*)\"")
      set(strMangled "${CMAKE_MATCH_1}")
      # Free functions of the interface, and the two static members of the host's CLogWrapper
      # (its implicit constructors and assignments are neither imported nor exported).
      if(strName MATCHES "^(BUFNET|TOLVASDK|TOLVAHOST)_" OR
          (strName MATCHES "^(GetLevel|Log)$" AND
           strMangled MATCHES "(^\\?[A-Za-z]+@CLogWrapper@@)|(^_ZN11CLogWrapper)"))
        list(APPEND listNames "${strName}")
        list(APPEND listMangled "${strMangled}")
      endif()
    endif()
  endforeach()
  set(${outNames} "${listNames}" PARENT_SCOPE)
  set(${outMangled} "${listMangled}" PARENT_SCOPE)
endfunction()

function(bufnet_msvc_names strClang strSourceDir strWorkDir)
  file(MAKE_DIRECTORY ${strWorkDir})
  _bufnet_declared_names(${strClang} ${strSourceDir} ${strWorkDir} x86_64-pc-windows-msvc
    listMsNames listMs)
  _bufnet_declared_names(${strClang} ${strSourceDir} ${strWorkDir} x86_64-w64-mingw32
    listGnuNames listGnu)
  if(NOT listMsNames STREQUAL listGnuNames)
    message(FATAL_ERROR "the two compilations declare different functions:\n"
      "  ${listMsNames}\n  ${listGnuNames}")
  endif()
  set(listMsExports)
  set(listGnuExports)
  set(listMsHost)
  set(listGnuHost)
  set(listMsControls)
  set(listGnuControls)
  list(LENGTH listMs nCount)
  math(EXPR nLast "${nCount} - 1")
  foreach(nIndex RANGE ${nLast})
    list(GET listMsNames ${nIndex} strName)
    list(GET listMs ${nIndex} strMs)
    list(GET listGnu ${nIndex} strGnu)
    if(NOT strMs MATCHES "^\\?" OR NOT strGnu MATCHES "^_Z")
      message(FATAL_ERROR "unexpected names for ${strName}: ${strMs} and ${strGnu}")
    endif()
    if(strName MATCHES "^BUFNET_")
      list(APPEND listMsExports "${strMs}")
      list(APPEND listGnuExports "${strGnu}")
    elseif(strName MATCHES "^TOLVAHOST_")
      list(APPEND listMsControls "${strMs}")
      list(APPEND listGnuControls "${strGnu}")
    else()
      list(APPEND listMsHost "${strMs}")
      list(APPEND listGnuHost "${strGnu}")
    endif()
  endforeach()
  set(BUFNET_MSVC_EXPORT_NAMES "${listMsExports}" PARENT_SCOPE)
  set(BUFNET_GNU_EXPORT_NAMES "${listGnuExports}" PARENT_SCOPE)
  set(BUFNET_MSVC_HOST_NAMES "${listMsHost}" PARENT_SCOPE)
  set(BUFNET_GNU_HOST_NAMES "${listGnuHost}" PARENT_SCOPE)
  set(BUFNET_MSVC_CONTROL_NAMES "${listMsControls}" PARENT_SCOPE)
  set(BUFNET_GNU_CONTROL_NAMES "${listGnuControls}" PARENT_SCOPE)
endfunction()
