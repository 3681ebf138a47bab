# Program run with cmake -P when the Windows benchmark is built (bench/CMakeLists.txt): writes OUT,
# a header that gives bench/windows_calls.cpp both names of every export of Bufnet.dll, from the
# pairs that the build computed (IN, msvc-names/msvc-names.txt):
#
#   cmake -DIN=<msvc-names.txt> -DOUT=<header> -P windows_names.cmake
#
# The header holds one {"Microsoft name", "GCC name"} per export, in the file's order; the program
# finds each export's pair by the address of its GCC name, so no name is written down here.
foreach(strVar IN ITEMS IN OUT)
  if(NOT ${strVar})
    message(FATAL_ERROR "${strVar} is not set")
  endif()
endforeach()
file(STRINGS ${IN} listLines)
set(strHeader "// Made by bench/windows_names.cmake from ${IN}; not to be edited.\n")
set(bExports FALSE)
set(nPairs 0)
foreach(strLine IN LISTS listLines)
  if(strLine MATCHES "^Bufnet\\.dll exports")
    set(bExports TRUE)
  elseif(NOT strLine MATCHES "^  ")
    set(bExports FALSE)
  elseif(bExports AND strLine MATCHES "^  ([^ ]+)  ([^ ]+)$")
    string(APPEND strHeader "{\"${CMAKE_MATCH_1}\", \"${CMAKE_MATCH_2}\"},\n")
    math(EXPR nPairs "${nPairs} + 1")
  endif()
endforeach()
if(nPairs EQUAL 0)
  message(FATAL_ERROR "no export names in ${IN}")
endif()
file(WRITE ${OUT}.new "${strHeader}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
