# For cmake -P programs, the one way they run a command that must succeed:
#   bufnet_run_or_fail(<command> <args>...) runs the command and stops the program with the
#     command, its exit status and its output (standard output and error together) when that
#     status is not 0;
#   bufnet_run_output(<var> <command> <args>...) does the same and sets <var> to the command's
#     standard output; on failure the message gives its standard error.
# And what several of them check the same way: a list of problems, the package made by cpack.
include_guard(GLOBAL)

function(bufnet_run_or_fail)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut
    ERROR_VARIABLE strOut)
  if(NOT nResult EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${nResult}):\n${strOut}")
  endif()
endfunction()

function(bufnet_run_output strOutVar)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut
    ERROR_VARIABLE strErr)
  if(NOT nResult EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${nResult}):\n${strErr}")
  endif()
  set(${strOutVar} "${strOut}" PARENT_SCOPE)
endfunction()

# bufnet_replace_once(<file> <old> <new>) replaces the text <old> by <new> in <file>, which must
# hold <old> exactly once: a check that doctors a copy of the sources stops as stale when the text
# it doctors has moved on, instead of checking an undoctored copy.
function(bufnet_replace_once strPath strOld strNew)
  file(READ ${strPath} strText)
  string(FIND "${strText}" "${strOld}" nFirst)
  string(FIND "${strText}" "${strOld}" nLast REVERSE)
  if(nFirst EQUAL -1 OR NOT nFirst EQUAL nLast)
    message(FATAL_ERROR "${strPath} does not hold exactly one '${strOld}': the check is stale")
  endif()
  string(REPLACE "${strOld}" "${strNew}" strText "${strText}")
  file(WRITE ${strPath} "${strText}")
endfunction()

# bufnet_fail_on_problems(<heading> <problem>...) stops the program with the heading and one
# problem per line when any problem is given; with none it does nothing.
function(bufnet_fail_on_problems strHeading)
  if(ARGN)
    string(REPLACE ";" "\n  " strProblems "${ARGN}")
    message(FATAL_ERROR "${strHeading}:\n  ${strProblems}")
  endif()
endfunction()

# bufnet_make_package(<var> <cpack> <CPackConfig.cmake> <folder>) makes the ZIP package with cpack
# in <folder> and sets <var> to its file; stops the program when cpack fails or makes other than
# one ZIP file there.
function(bufnet_make_package strVar strCpack strConfig strDir)
  bufnet_run_or_fail(${strCpack} -G ZIP --config ${strConfig} -B ${strDir})
  file(GLOB listZips ${strDir}/*.zip)
  list(LENGTH listZips nZips)
  if(NOT nZips EQUAL 1)
    message(FATAL_ERROR "cpack made ${nZips} ZIP files: ${listZips}")
  endif()
  set(${strVar} ${listZips} PARENT_SCOPE)
endfunction()

# bufnet_unpack_package(<var> <zip> <folder>) unpacks the ZIP file into <folder>, which it makes,
# and sets <var> to the one folder the package unpacks into; stops the program when unpacking fails
# or the package does not hold exactly one top entry, a folder (not a file).
function(bufnet_unpack_package strVar strZip strDir)
  file(MAKE_DIRECTORY ${strDir})
  bufnet_run_or_fail(${CMAKE_COMMAND} -E chdir ${strDir} ${CMAKE_COMMAND} -E tar xf ${strZip})
  file(GLOB listTops LIST_DIRECTORIES true ${strDir}/*)
  list(LENGTH listTops nTops)
  if(NOT nTops EQUAL 1 OR NOT IS_DIRECTORY "${listTops}")
    message(FATAL_ERROR "the package does not unpack into one folder: ${listTops}")
  endif()
  set(${strVar} ${listTops} PARENT_SCOPE)
endfunction()
