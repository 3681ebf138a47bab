# Checks that the compiler follows the library's lengths to every place that narrows them. On a
# copy of basiclibrary/, a chain's length (TChainLen, bufnet/memnode/lengths.h) is widened to 64
# bits, and each of the library's sources is compiled against the copy with the very command that
# the build gives it (from its compile_commands.json). The copy must fail to compile exactly at
# the places listed below, each of which would narrow a chain's length or offset to 32 bits, and
# nowhere else: every other place that holds one takes its type from TChainLen and follows.
#
# So a newly written tint32 or int that takes a chain's length fails this check (an unexpected
# place), and so does a build that no longer makes the narrowing an error (an expected place that
# compiles). A place added or mended on purpose is added to or removed from the list below.
#
#   cmake -DBUILD_DIR=<build folder, configured with CMAKE_EXPORT_COMPILE_COMMANDS and clang>
#         -DSOURCE_DIR=<source root> -P check_narrowing.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/programs/BufnetCompileCommands.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/programs/BufnetRunOrFail.cmake)

foreach(strVar BUILD_DIR SOURCE_DIR)
  if(NOT ${strVar})
    message(FATAL_ERROR "${strVar} is not set")
  endif()
endforeach()

# The places where the widened length narrows: the file under basiclibrary/, a text that its line
# holds (no semicolon), and what narrows there. A .cpp file's place is expected only in the builds
# that compile it.
set(listExpected
  "bufnet/memnode/memblock.h|BasicAddOverflows(TotalLen(), nDataLen, nNewTotal)|the spare-room append's limit test, by the int-only BasicAddOverflows"
  "bufnet/bufnetmanager/bufnetmanager.h|return pBlock->GetLength()|the chain's length as the int that BUFNET_GetLength gives"
  "bufnet/memnode/memblock.cpp|TNodeLen nSkip = nOffset - nStart|where an offset read begins inside the node that holds it"
  "bufnet/memnode/memblock.cpp|TNodeLen nSkip = nOffset - m_nCursorStart|the same, in the short read from the remembered place"
  "bufnet/memnode/memblock.cpp|\"Memcpy: nOffset = %d, pDstBuf = NULL, nDstLen = %d\", nOffset|the offset in the report of a null destination, printed with %d"
  "bufnet/bufnetmanager/handletable.cpp|int nLen = slot.m_pBlock.load(std::memory_order_relaxed)->GetLength()|a live chain's length in the checked build's report at exit")

bufnet_read_compile_commands(strJson ${BUILD_DIR})

# The copy, widened. strSourceRegex and strCopyRegex: the two folders as regular expressions.
set(strWork ${BUILD_DIR}/narrowing-check)
set(strCopy ${strWork}/basiclibrary)
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" strSourceRegex "${SOURCE_DIR}")
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" strCopyRegex "${strCopy}")
file(REMOVE_RECURSE ${strWork})
file(MAKE_DIRECTORY ${strWork})
file(COPY ${SOURCE_DIR}/basiclibrary DESTINATION ${strWork})
set(strLengths ${strCopy}/bufnet/memnode/lengths.h)
set(strOld "typedef tint32 TChainLen;")
file(READ ${strLengths} strText)
string(FIND "${strText}" "${strOld}" nFirst)
string(FIND "${strText}" "${strOld}" nLast REVERSE)
if(nFirst EQUAL -1 OR NOT nFirst EQUAL nLast)
  message(FATAL_ERROR "bufnet/memnode/lengths.h does not hold exactly one '${strOld}': the check "
    "is stale")
endif()
string(REPLACE "${strOld}" "typedef long long TChainLen;" strText "${strText}")
file(WRITE ${strLengths} "${strText}")

# Compiles every source of basiclibrary/ against the copy, writing nothing, with its diagnostics
# in plain text and each followed by its source line. listErrors: one "file|line|text" per error
# (the file under basiclibrary/, the text of its line); listUnits: the sources compiled.
string(JSON nEntries LENGTH "${strJson}")
math(EXPR nLastEntry "${nEntries} - 1")
set(listUnits)
set(listErrors)
set(listProblems)
foreach(nEntry RANGE ${nLastEntry})
  string(JSON strFile GET "${strJson}" ${nEntry} file)
  if(NOT strFile MATCHES "^${strSourceRegex}/basiclibrary/(.*\\.cpp)$")
    continue()
  endif()
  set(strUnit ${CMAKE_MATCH_1})
  if(strUnit IN_LIST listUnits)
    continue()
  endif()
  list(APPEND listUnits ${strUnit})
  string(JSON strCommand GET "${strJson}" ${nEntry} command)
  string(JSON strDirectory GET "${strJson}" ${nEntry} directory)
  bufnet_check_only_command(listCommand "${strCommand}")
  # The include root is the copy's.
  set(listCompile)
  set(bRooted FALSE)
  foreach(strArg IN LISTS listCommand)
    if(strArg STREQUAL "-I${SOURCE_DIR}/basiclibrary")
      set(strArg "-I${strCopy}")
      set(bRooted TRUE)
    endif()
    list(APPEND listCompile "${strArg}")
  endforeach()
  if(NOT bRooted)
    message(FATAL_ERROR "the command of ${strUnit} has no -I${SOURCE_DIR}/basiclibrary to point "
      "at the copy: the check is stale:\n${strCommand}")
  endif()
  execute_process(COMMAND ${listCompile} -fsyntax-only -fcaret-diagnostics
    -fno-color-diagnostics -fno-diagnostics-show-option ${strCopy}/${strUnit}
    WORKING_DIRECTORY ${strDirectory} RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut
    ERROR_VARIABLE strOut)
  # One list item per line: semicolons and brackets, which a CMake list would take as its own
  # syntax, are shown as commas and parentheses.
  string(REPLACE ";" "," strOut "${strOut}")
  string(REPLACE "[" "(" strOut "${strOut}")
  string(REPLACE "]" ")" strOut "${strOut}")
  string(REPLACE "\n" ";" listLines "${strOut}")
  set(bErrorAbove FALSE)
  set(nErrors 0)
  foreach(strLine IN LISTS listLines)
    if(bErrorAbove)
      string(STRIP "${strLine}" strSource)
      list(APPEND listErrors "${strWhere}|${strSource}")
      set(bErrorAbove FALSE)
    elseif(strLine MATCHES "^${strCopyRegex}/([^:]+):([0-9]+):[0-9]+: (fatal )?error: ")
      set(strWhere "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}")
      set(bErrorAbove TRUE)
      math(EXPR nErrors "${nErrors} + 1")
    elseif(strLine MATCHES "error: ")
      list(APPEND listProblems "${strUnit}: an error outside the copy: ${strLine}")
      math(EXPR nErrors "${nErrors} + 1")
    endif()
  endforeach()
  if(NOT nResult EQUAL 0 AND nErrors EQUAL 0)
    message(FATAL_ERROR "${strUnit} failed to compile against the copy without a located error "
      "(${nResult}):\n${strOut}")
  endif()
endforeach()
if(NOT listUnits)
  message(FATAL_ERROR "no source of basiclibrary/ in ${BUILD_DIR}/compile_commands.json")
endif()
list(REMOVE_DUPLICATES listErrors)

# Every expected place is refused (where its file is compiled), and nothing else is.
set(listMatched)
foreach(strEntry IN LISTS listExpected)
  string(REPLACE "|" ";" listParts "${strEntry}")
  list(GET listParts 0 strFile)
  list(GET listParts 1 strExpectedText)
  list(GET listParts 2 strWhat)
  if(strFile MATCHES "\\.cpp$" AND NOT strFile IN_LIST listUnits)
    continue()
  endif()
  set(bFound FALSE)
  foreach(strError IN LISTS listErrors)
    string(REPLACE "|" ";" listError "${strError}")
    list(GET listError 0 strErrorFile)
    list(LENGTH listError nParts)
    math(EXPR nTextEnd "${nParts} - 1")
    list(SUBLIST listError 2 ${nTextEnd} listText)
    string(REPLACE ";" "|" strErrorText "${listText}")
    string(FIND "${strErrorText}" "${strExpectedText}" nAt)
    if(strErrorFile STREQUAL strFile AND NOT nAt EQUAL -1)
      set(bFound TRUE)
      list(APPEND listMatched "${strError}")
    endif()
  endforeach()
  if(bFound)
    message(STATUS "widening TChainLen fails to compile at ${strFile}: ${strWhat}")
  else()
    list(APPEND listProblems "${strFile}: '${strExpectedText}' (${strWhat}) compiles with the "
      "widened TChainLen: the narrowing is not an error in this build (clang, "
      "-Wshorten-64-to-32 and warnings as errors are needed), or the place has changed")
  endif()
endforeach()
foreach(strError IN LISTS listErrors)
  if(NOT strError IN_LIST listMatched)
    string(REPLACE "|" ";" listError "${strError}")
    list(GET listError 0 strErrorFile)
    list(GET listError 1 nErrorLine)
    list(LENGTH listError nParts)
    math(EXPR nTextEnd "${nParts} - 1")
    list(SUBLIST listError 2 ${nTextEnd} listText)
    string(REPLACE ";" "|" strErrorText "${listText}")
    list(APPEND listProblems "${strErrorFile}:${nErrorLine}: '${strErrorText}' fails to compile "
      "with the widened TChainLen and is not a place the check knows: give what it holds a type "
      "that follows TChainLen, or, if it must narrow, add it to the list in "
      "tests/checks/check_narrowing.cmake")
  endif()
endforeach()
list(LENGTH listUnits nUnits)
set(strHeading "A chain's length widened to 64 bits, ${nUnits} sources compiled with the flags of")
bufnet_fail_on_problems("${strHeading} ${BUILD_DIR}" ${listProblems})
message(STATUS "widening TChainLen fails to compile at every expected place and nowhere else "
  "(${nUnits} units)")
