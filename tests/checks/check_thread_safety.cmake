# Checks that the thread-safety analysis runs in a configured build, and that it holds the rules
# the library's code relies on. Each doctored file of tests/threadsafety/ is compiled with the very
# command that build uses for one of the library's sources (from its compile_commands.json): once
# as it is, which must compile, and once for each of its violations, which the analysis must refuse
# with the diagnostic expected:
# - unguarded_write.cpp: a member that a lock guards, written without the lock;
# - join_under_lock.cpp: a join of two chains entered while the caller holds either chain's lock,
#   for both joins (append and prepend) and both chains (the chain's operations are marked
#   BASIC_EXCLUDES).
#
#   cmake -DBUILD_DIR=<build folder, configured with CMAKE_EXPORT_COMPILE_COMMANDS>
#         -DSOURCE_DIR=<source root> -P check_thread_safety.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/programs/BufnetCompileCommands.cmake)

foreach(strVar BUILD_DIR SOURCE_DIR)
  if(NOT ${strVar})
    message(FATAL_ERROR "${strVar} is not set")
  endif()
endforeach()

bufnet_read_compile_commands(strJson ${BUILD_DIR})

# The command of the first of the library's own sources.
string(JSON nEntries LENGTH "${strJson}")
math(EXPR nLast "${nEntries} - 1")
set(strCommand "")
foreach(nEntry RANGE ${nLast})
  string(JSON strFile GET "${strJson}" ${nEntry} file)
  if(strFile MATCHES "/basiclibrary/.*\\.cpp$")
    string(JSON strCommand GET "${strJson}" ${nEntry} command)
    set(strLibrarySource ${strFile})
    string(JSON strDirectory GET "${strJson}" ${nEntry} directory)
    break()
  endif()
endforeach()
if(strCommand STREQUAL "")
  message(FATAL_ERROR "no source of basiclibrary/ in ${BUILD_DIR}/compile_commands.json")
endif()

# The same command on the doctored file, writing nothing: no object, no dependency file.
bufnet_check_only_command(listCompile "${strCommand}")

# Compiles strFile of tests/threadsafety/ with the definitions in ARGN; sets nResult and strOutput.
function(_compile strFile)
  execute_process(COMMAND ${listCompile} ${ARGN} -fsyntax-only
    ${SOURCE_DIR}/tests/threadsafety/${strFile}
    WORKING_DIRECTORY ${strDirectory} RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut
    ERROR_VARIABLE strOut)
  set(nResult ${nResult} PARENT_SCOPE)
  set(strOutput "${strOut}" PARENT_SCOPE)
endfunction()

# strFile as it is must compile.
function(_check_compiles strFile)
  _compile(${strFile})
  if(NOT nResult EQUAL 0)
    message(FATAL_ERROR "${strFile} does not compile even without its violations, with the "
      "flags of ${strLibrarySource}:\n${strOutput}")
  endif()
endfunction()

# strFile with the definitions strDefines (a list of -D options; strWhat: what they add) must
# fail, by the thread-safety analysis, with a diagnostic that matches strExpected.
function(_check_refused strFile strDefines strExpected strWhat)
  _compile(${strFile} ${strDefines})
  if(nResult EQUAL 0)
    string(REPLACE ";" " " strShown "${listCompile}")
    message(FATAL_ERROR "${strWhat} compiles with the flags of ${strLibrarySource} in "
      "${BUILD_DIR} (${strFile}, ${strDefines}): the thread-safety analysis does not run in this "
      "build, or does not see this rule (-Wthread-safety and warnings as errors are needed). "
      "The command:\n${strShown}")
  endif()
  if(NOT strOutput MATCHES "${strExpected}" OR NOT strOutput MATCHES "-Wthread-safety")
    message(FATAL_ERROR "${strWhat} (${strFile}, ${strDefines}) failed to compile, but not by "
      "the thread-safety analysis's \"${strExpected}\":\n${strOutput}")
  endif()
  message(STATUS "the thread-safety analysis refuses ${strWhat}")
endfunction()

_check_compiles(unguarded_write.cpp)
_check_refused(unguarded_write.cpp -DBUFNET_UNGUARDED_WRITE
  "writing variable 'm_nCount' requires holding mutex 'm_lock'"
  "a guarded member written without its lock")
_check_compiles(join_under_lock.cpp)
# Each join, entered holding each chain's lock: the join, the chain held, and its name.
foreach(strCase IN ITEMS "AppendBlock|src|source" "AppendBlock|dst|destination"
    "PrependBlock|src|source" "PrependBlock|dst|destination")
  string(REPLACE "|" ";" listCase "${strCase}")
  list(GET listCase 0 strJoin)
  list(GET listCase 1 strHeld)
  list(GET listCase 2 strName)
  _check_refused(join_under_lock.cpp "-DBUFNET_JOIN=${strJoin};-DBUFNET_JOIN_HELD=${strHeld}"
    "cannot call function '${strJoin}' while mutex '${strHeld}.m_csLock' is held"
    "${strJoin} entered holding the ${strName} chain's lock")
endforeach()
