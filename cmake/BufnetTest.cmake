# Configure-time module: bufnet_gtest(), the one function that adds a GoogleTest program.
#
# bufnet_gtest(<target> SRCS <file>...   sources, relative to the calling folder
#              [LINKS <lib>...]          libraries (GTest::gtest_main and the library under test
#                                        included: each program names its own)
#              [DEFINES <name>...]       compile definitions
#              [LABELS <label>...])      ctest labels of every test it holds
#
# The program compiles with BUFNET_WARNINGS and sees the tests' root folder as an include root
# (#include "support/..."), and its tests are listed by running it just before ctest runs them
# (DISCOVERY_MODE PRE_TEST), so that a cross build lists them under its emulator, at test time.
# Included by tests/CMakeLists.txt after GoogleTest is found.
include_guard(GLOBAL)
include(GoogleTest)

function(bufnet_gtest strTarget)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SRCS;LINKS;DEFINES;LABELS")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SRCS)
    message(FATAL_ERROR "bufnet_gtest(${strTarget} SRCS <file>... [LINKS <lib>...] "
      "[DEFINES <name>...] [LABELS <label>...]): ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${strTarget} ${arg_SRCS})
  target_include_directories(${strTarget} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${strTarget} PRIVATE ${arg_LINKS})
  target_compile_definitions(${strTarget} PRIVATE ${arg_DEFINES})
  target_compile_options(${strTarget} PRIVATE ${BUFNET_WARNINGS})
  set(listProperties)
  if(arg_LABELS)
    set(listProperties PROPERTIES LABELS "${arg_LABELS}")
  endif()
  gtest_discover_tests(${strTarget} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    ${listProperties})
endfunction()
