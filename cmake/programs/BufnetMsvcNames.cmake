# Helper of the programs run with cmake -P (BufnetMsvcDefs.cmake,
# tests/checks/check_dll_exports.cmake, msvcabi/run.cmake): the names that Microsoft's C++ compiler gives the library's interface, next
# to the names that GCC gives the same declarations.
#
# bufnet_msvc_names(<clang++> <source dir> <work dir> [DEPFILE <file> <target>]) compiles
# msvc-names/declarations.cpp (beside this file), which includes the library's own headers, twice
# with clang: for the Microsoft target (x86_64-pc-windows-msvc) and for the MinGW target
# (x86_64-w64-mingw32, whose names are GCC's). From each compilation's syntax tree it takes the
# name the compiler gives every declaration, so that a changed signature changes both names and no
# name is ever written down by hand. It sets, in the caller's scope, six lists, paired by kind,
# whose entries correspond one to one and are in declaration order:
#   BUFNET_MSVC_EXPORT_NAMES, BUFNET_GNU_EXPORT_NAMES: the exported functions (BUFNET_*);
#   BUFNET_MSVC_HOST_NAMES, BUFNET_GNU_HOST_NAMES: the host functions of common/tolvalib.h;
#   BUFNET_MSVC_CONTROL_NAMES, BUFNET_GNU_CONTROL_NAMES: the stand-in host's controls
#   (TOLVAHOST_*, tolvalib/tolvahost.h).
# With DEPFILE it also writes <file>, a make-style rule that makes <target> depend on every file
# either compilation read, as the compiler reports it (-MD -MF).
# Any error is fatal: clang missing or failing, the two compilations disagreeing, no exported
# function found, or a name that is not of the kind its target gives.
cmake_minimum_required(VERSION 3.25)

# listDepArgs: -MD -MF <file> -MT <target> for a dependency file, or nothing.
function(_bufnet_declared_names strClang strSourceDir strWorkDir strTarget listDepArgs outNames
    outMangled)
  set(strJson ${strWorkDir}/declarations-${strTarget}.json)
  set(strInputs ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/msvc-names)
  execute_process(
    COMMAND ${strClang} --target=${strTarget} -std=c++17 -fsyntax-only -nostdinc++ -nostdlibinc
      -isystem ${strInputs}/std -I ${strSourceDir}/basiclibrary
      -I ${strSourceDir} ${listDepArgs}
      -Xclang -ast-dump=json ${strInputs}/declarations.cpp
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
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "DEPFILE")
  if(arg_UNPARSED_ARGUMENTS OR (DEFINED arg_DEPFILE AND NOT arg_DEPFILE MATCHES "^[^;]+;[^;]+$"))
    message(FATAL_ERROR "bufnet_msvc_names(<clang++> <source dir> <work dir> "
      "[DEPFILE <file> <target>]): ${ARGN}")
  endif()
  file(MAKE_DIRECTORY ${strWorkDir})
  set(listTargets x86_64-pc-windows-msvc x86_64-w64-mingw32)
  set(listOuts Ms Gnu)
  foreach(strTarget strOut IN ZIP_LISTS listTargets listOuts)
    set(listDepArgs)
    if(arg_DEPFILE)
      list(GET arg_DEPFILE 1 strDepTarget)
      set(listDepArgs -MD -MF ${strWorkDir}/declarations-${strTarget}.d -MT ${strDepTarget})
    endif()
    _bufnet_declared_names(${strClang} ${strSourceDir} ${strWorkDir} ${strTarget}
      "${listDepArgs}" list${strOut}Names list${strOut})
  endforeach()
  if(NOT listMsNames STREQUAL listGnuNames)
    message(FATAL_ERROR "the two compilations declare different functions:\n"
      "  ${listMsNames}\n  ${listGnuNames}")
  endif()
  if(NOT listMsNames MATCHES "(^|;)BUFNET_")
    message(FATAL_ERROR "no exported function (BUFNET_*) found in "
      "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/msvc-names/declarations.cpp")
  endif()
  # One rule for both compilations: the second's prerequisites appended to the first's.
  if(arg_DEPFILE)
    list(GET arg_DEPFILE 0 strDepFile)
    set(strRule "")
    foreach(strTarget IN LISTS listTargets)
      file(READ ${strWorkDir}/declarations-${strTarget}.d strDeps)
      string(STRIP "${strDeps}" strDeps)
      if(strRule STREQUAL "")
        set(strRule "${strDeps}")
      else()
        string(FIND "${strDeps}" ": " nColon)
        math(EXPR nColon "${nColon} + 2")
        string(SUBSTRING "${strDeps}" ${nColon} -1 strDeps)
        string(APPEND strRule " \\\n  ${strDeps}")
      endif()
    endforeach()
    file(WRITE ${strDepFile} "${strRule}\n")
  endif()
  foreach(strKind IN ITEMS EXPORT HOST CONTROL)
    set(listMs${strKind})
    set(listGnu${strKind})
  endforeach()
  foreach(strName strMs strGnu IN ZIP_LISTS listMsNames listMs listGnu)
    if(NOT strMs MATCHES "^\\?" OR NOT strGnu MATCHES "^_Z")
      message(FATAL_ERROR "unexpected names for ${strName}: '${strMs}' and '${strGnu}'")
    endif()
    if(strName MATCHES "^BUFNET_")
      set(strKind EXPORT)
    elseif(strName MATCHES "^TOLVAHOST_")
      set(strKind CONTROL)
    else()
      set(strKind HOST)
    endif()
    list(APPEND listMs${strKind} "${strMs}")
    list(APPEND listGnu${strKind} "${strGnu}")
  endforeach()
  foreach(strKind IN ITEMS EXPORT HOST CONTROL)
    set(BUFNET_MSVC_${strKind}_NAMES "${listMs${strKind}}" PARENT_SCOPE)
    set(BUFNET_GNU_${strKind}_NAMES "${listGnu${strKind}}" PARENT_SCOPE)
  endforeach()
endfunction()
