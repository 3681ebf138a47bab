# Builds tests/consumer/subdirectory, a project that adds the Bufnet tree with add_subdirectory,
# and checks that Bufnet is a good guest: the build makes the two libraries and the consumer and
# nothing else of Bufnet's (no test, example or benchmark), the parent's cache holds no
# BUILD_TESTING and no Bufnet option, CPack is not configured, and the consumer runs.
# Run with cmake -P and:
#   BUFNET_SOURCE_DIR  the Bufnet tree      WORK_DIR  a scratch folder
#   CXX, CXX_FLAGS, LINK_FLAGS  the compiler and flags of the Bufnet build (sanitizers included)
cmake_minimum_required(VERSION 3.21)

file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

run(${CMAKE_COMMAND} -S ${BUFNET_SOURCE_DIR}/tests/consumer/subdirectory -B ${WORK_DIR}
  -DGUEST_SOURCE_DIR=${BUFNET_SOURCE_DIR} -DCMAKE_CXX_COMPILER=${CXX}
  -DCMAKE_CXX_FLAGS=${CXX_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}
  -DCMAKE_SHARED_LINKER_FLAGS=${LINK_FLAGS})

file(STRINGS ${WORK_DIR}/CMakeCache.txt CACHE_LINES REGEX "^(BUILD_TESTING|BUFNET_[A-Z_]*|CPACK_[A-Z_]*):")
if(CACHE_LINES)
  message(FATAL_ERROR "Bufnet left entries in its parent's cache: ${CACHE_LINES}")
endif()
if(EXISTS ${WORK_DIR}/CPackConfig.cmake OR EXISTS ${WORK_DIR}/CTestTestfile.cmake)
  message(FATAL_ERROR "Bufnet configured CPack or CTest for its parent")
endif()

run(${CMAKE_COMMAND} --build ${WORK_DIR} --target all)
# What the build made: programs and libraries anywhere in the tree.
file(GLOB_RECURSE MADE LIST_DIRECTORIES false RELATIVE ${WORK_DIR}
  ${WORK_DIR}/*.so ${WORK_DIR}/*.so.* ${WORK_DIR}/*.a ${WORK_DIR}/*bufnet_*)
list(FILTER MADE EXCLUDE REGEX "CMakeFiles/")
list(TRANSFORM MADE REPLACE ".*/" "")
list(SORT MADE)
set(EXPECTED bufnet_consumer libBufnet.so libBufnet.so.1 libBufnet.so.1.0.0 libTolvaLib.so
  libTolvaLib.so.1 libTolvaLib.so.1.0.0)
if(NOT MADE STREQUAL EXPECTED)
  message(FATAL_ERROR "the parent's build made ${MADE}, not only ${EXPECTED}")
endif()

run(${WORK_DIR}/bufnet_consumer)
message(STATUS "add_subdirectory consumer: built the two libraries and the consumer alone; it ran")
