# Every installed header compiles alone, warning-free, in every language mode and compiler that
# callers use, and carries the interface only:
#
#   cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch> -DSOURCE_DIR=<root> -DGXX=<g++>
#         -DCLANGXX=<clang++> -P check_installed_headers.cmake
#
# The build is installed into WORK_DIR/prefix, and each header under its include/ is compiled
# alone (a file that includes it and nothing else), with only that include folder on the path, so
# a header that needs one that is not installed fails:
#   - with GCC and with clang for C++11, 14, 17 and 20;
#   - in Microsoft mode (clang --target=x86_64-pc-windows-msvc) for the same four, without any
#     standard library but the declarations in cmake/programs/msvc-names/std/, which are the fewest the
#     headers need: std::size_t and std::ptrdiff_t, std::bidirectional_iterator_tag (the
#     container), std::pair, std::swap, std::vector's clear, reserve and emplace_back, and
#     std::string's count-and-character constructor, copy, size, empty, operator[] and resize
#     (bufnetchain.h).
# All with -Wall -Wextra -Werror. No installed header may mention the library's internal
# functions (Basic...), and the internal portability header (platform.h) is not installed.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/programs/BufnetRunOrFail.cmake)

foreach(strVar BUILD_DIR WORK_DIR SOURCE_DIR GXX CLANGXX)
  if(NOT ${strVar})
    message(FATAL_ERROR "${strVar} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
set(strPrefix ${WORK_DIR}/prefix)
bufnet_run_or_fail(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${strPrefix})
set(strInclude ${strPrefix}/include)
file(GLOB_RECURSE listHeaders RELATIVE ${strInclude} ${strInclude}/*.h)
list(SORT listHeaders)
list(LENGTH listHeaders nHeaders)
if(nHeaders EQUAL 0)
  message(FATAL_ERROR "no header installed under ${strInclude}")
endif()

set(listProblems)
set(strWarnings -fsyntax-only -Wall -Wextra -Werror)
set(strMsvc --target=x86_64-pc-windows-msvc -nostdinc++ -nostdlibinc
  -isystem ${SOURCE_DIR}/cmake/programs/msvc-names/std)
set(nCompiles 0)
foreach(strHeader IN LISTS listHeaders)
  if(strHeader MATCHES "(^|/)platform\\.h$")
    list(APPEND listProblems "the internal header ${strHeader} is installed")
  endif()
  file(READ ${strInclude}/${strHeader} strText)
  if(strText MATCHES "[^A-Za-z_](Basic[A-Z][A-Za-z]*)")
    list(APPEND listProblems "${strHeader} mentions the internal ${CMAKE_MATCH_1}")
  endif()
  string(MAKE_C_IDENTIFIER ${strHeader} strUnit)
  set(strSource ${WORK_DIR}/${strUnit}.cpp)
  file(WRITE ${strSource} "#include \"${strHeader}\"\n")
  foreach(strStd IN ITEMS 11 14 17 20)
    foreach(strMode IN ITEMS gcc clang msvc)
      if(strMode STREQUAL "gcc")
        set(listCommand ${GXX})
      elseif(strMode STREQUAL "clang")
        set(listCommand ${CLANGXX})
      else()
        set(listCommand ${CLANGXX} ${strMsvc})
      endif()
      execute_process(
        COMMAND ${listCommand} -std=c++${strStd} ${strWarnings} -I ${strInclude} ${strSource}
        RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut ERROR_VARIABLE strOut)
      math(EXPR nCompiles "${nCompiles} + 1")
      if(NOT nResult EQUAL 0 OR NOT strOut STREQUAL "")
        list(APPEND listProblems "${strHeader} (${strMode}, C++${strStd}):\n${strOut}")
      endif()
    endforeach()
  endforeach()
endforeach()

bufnet_fail_on_problems("installed headers" ${listProblems})
string(REPLACE ";" " " strList "${listHeaders}")
message(STATUS "${nHeaders} installed headers, each alone, ${nCompiles} compilations clean: "
  "${strList}")
