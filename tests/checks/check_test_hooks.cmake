# Checks that a built file holds (PRESENT=1) or lacks (PRESENT=0) each of the names in NAMES
# (separated by '|'), anywhere in its bytes: symbol tables, debug information, string constants.
# Run on the shipped libraries with PRESENT=0, so that no test-only hook reaches them, and on a test
# program with PRESENT=1, which shows that the search finds a hook where one is compiled in.
#   cmake -DFILE=<binary> -DPRESENT=0|1 -DNAMES=<a|b|...> -P check_test_hooks.cmake
if(NOT EXISTS "${FILE}")
  message(FATAL_ERROR "no such file: ${FILE}")
endif()
string(REPLACE "|" ";" lstNames "${NAMES}")
set(nWrong 0)
foreach(strName IN LISTS lstNames)
  file(STRINGS "${FILE}" lstFound REGEX "${strName}" LIMIT_COUNT 1)
  if(lstFound)
    set(bFound 1)
  else()
    set(bFound 0)
  endif()
  if(PRESENT AND NOT bFound)
    message(SEND_ERROR "${FILE}: lacks ${strName}, which it is built with")
    math(EXPR nWrong "${nWrong} + 1")
  elseif(NOT PRESENT AND bFound)
    message(SEND_ERROR "${FILE}: holds the test-only ${strName}")
    math(EXPR nWrong "${nWrong} + 1")
  endif()
endforeach()
if(nWrong GREATER 0)
  message(FATAL_ERROR "${nWrong} name(s) wrong in ${FILE}")
endif()
