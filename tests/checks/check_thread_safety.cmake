# Checks that the thread-safety analysis runs in a configured build: compiles
# tests/threadsafety/unguarded_write.cpp with the very command that build uses for one of the
# library's sources (from its compile_commands.json), once as it is, which must compile, and once
# with its write of a guarded member outside the lock, which the analysis must refuse.
#
#   cmake -DBUILD_DIR=<build folder, configured with CMAKE_EXPORT_COMPILE_COMMANDS>
#         -DSOURCE_DIR=<source root> -P check_thread_safety.cmake
cmake_minimum_required(VERSION 3.25)

foreach(strVar BUILD_DIR SOURCE_DIR)
  if(NOT ${strVar})
    message(FATAL_ERROR "${strVar} is not set")
  endif()
endforeach()

set(strCommands ${BUILD_DIR}/compile_commands.json)
if(NOT EXISTS ${strCommands})
  message(FATAL_ERROR "${strCommands} does not exist: configure the build with "
    "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON")
endif()
file(READ ${strCommands} strJson)

# The command of the first of the library's own sources.
string(JSON nEntries LENGTH "${strJson}")
math(EXPR nLast "${nEntries} - 1")
set(strCommand "")
foreach(nEntry RANGE ${nLast})
  string(JSON strFile GET "${strJson}" ${nEntry} file)
  if(strFile MATCHES "/basiclibrary/.*\\.cpp$")
    string(JSON strCommand GET "${strJson}" ${nEntry} command)
    string(JSON strDirectory GET "${strJson}" ${nEntry} directory)
    break()
  endif()
endforeach()
if(strCommand STREQUAL "")
  message(FATAL_ERROR "no source of basiclibrary/ in ${strCommands}")
endif()

# The same command on the doctored file, writing nothing: no object, no dependency file.
separate_arguments(listArgs UNIX_COMMAND "${strCommand}")
set(listCompile)
set(bSkipNext FALSE)
foreach(strArg IN LISTS listArgs)
  if(bSkipNext)
    set(bSkipNext FALSE)
  elseif(strArg MATCHES "^-(o|c|MF|MT|MQ)$")
    set(bSkipNext TRUE)
  elseif(NOT strArg MATCHES "^-(MD|MMD)$")
    list(APPEND listCompile "${strArg}")
  endif()
endforeach()
set(strDoctored ${SOURCE_DIR}/tests/threadsafety/unguarded_write.cpp)

function(_compile strWhat)
  execute_process(COMMAND ${listCompile} ${ARGN} -fsyntax-only ${strDoctored}
    WORKING_DIRECTORY ${strDirectory} RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut
    ERROR_VARIABLE strOut)
  set(nResult ${nResult} PARENT_SCOPE)
  set(strOutput "${strOut}" PARENT_SCOPE)
endfunction()

_compile(control)
if(NOT nResult EQUAL 0)
  message(FATAL_ERROR "${strDoctored} does not compile even without its violation, with the "
    "flags of ${strFile}:\n${strOutput}")
endif()
_compile(violation -DBUFNET_UNGUARDED_WRITE)
if(nResult EQUAL 0)
  string(REPLACE ";" " " strShown "${listCompile}")
  message(FATAL_ERROR "a member that a lock guards, written without the lock, compiles with the "
    "flags of ${strFile} in ${BUILD_DIR}: the thread-safety analysis does not run in this build "
    "(-Wthread-safety and warnings as errors are needed). The command:\n${strShown}")
endif()
if(NOT strOutput MATCHES "-Wthread-safety")
  message(FATAL_ERROR "the doctored violation failed to compile, but not by the thread-safety "
    "analysis:\n${strOutput}")
endif()
message(STATUS "the thread-safety analysis refuses a guarded member written without its lock")
