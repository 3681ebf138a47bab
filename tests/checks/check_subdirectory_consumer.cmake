# Builds tests/consumer/subdirectory, a project that adds the Bufnet tree with add_subdirectory,
# and checks that Bufnet is a good guest: the build makes the two libraries and the consumer and
# nothing else of Bufnet's (no test, example or benchmark), the parent's cache holds no
# BUILD_TESTING and no Bufnet option, CPack is not configured, and the consumer runs. Bufnet's
# libraries land in its own build folder (bufnet/bin), and the parent's folder gains no bin/ or
# lib/ of Bufnet's making. Then once more with a parent that names its own output folder: Bufnet's
# libraries go there, beside the consumer.
# Run with cmake -P and:
#   BUFNET_SOURCE_DIR  the Bufnet tree      WORK_DIR  a scratch folder
#   CXX, CXX_FLAGS, LINK_FLAGS  the compiler and flags of the Bufnet build (sanitizers included)
cmake_minimum_required(VERSION 3.21)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/programs/BufnetRunOrFail.cmake)

# build_parent(<folder> <expected> [<configure option>...]): configures and builds the parent in
# <folder>, checks that it made exactly the programs and libraries <expected> (paths under
# <folder>), and runs the consumer.
function(build_parent dir expected)
  file(REMOVE_RECURSE ${dir})
  bufnet_run_or_fail(${CMAKE_COMMAND} -S ${BUFNET_SOURCE_DIR}/tests/consumer/subdirectory -B ${dir}
    -DGUEST_SOURCE_DIR=${BUFNET_SOURCE_DIR} -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_CXX_FLAGS=${CXX_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}
    -DCMAKE_SHARED_LINKER_FLAGS=${LINK_FLAGS} ${ARGN})

  file(STRINGS ${dir}/CMakeCache.txt CACHE_LINES
    REGEX "^(BUILD_TESTING|BUFNET_[A-Z_]*|CPACK_[A-Z_]*):")
  if(CACHE_LINES)
    message(FATAL_ERROR "Bufnet left entries in its parent's cache: ${CACHE_LINES}")
  endif()
  if(EXISTS ${dir}/CPackConfig.cmake OR EXISTS ${dir}/CTestTestfile.cmake)
    message(FATAL_ERROR "Bufnet configured CPack or CTest for its parent")
  endif()

  bufnet_run_or_fail(${CMAKE_COMMAND} --build ${dir} --target all)
  # What the build made: programs and libraries anywhere in the tree, by their paths.
  file(GLOB_RECURSE MADE LIST_DIRECTORIES false RELATIVE ${dir}
    ${dir}/*.so ${dir}/*.so.* ${dir}/*.a ${dir}/*.dll ${dir}/*bufnet_*)
  list(FILTER MADE EXCLUDE REGEX "CMakeFiles/")
  list(SORT MADE)
  if(NOT MADE STREQUAL expected)
    message(FATAL_ERROR "the parent's build made ${MADE}, not ${expected}")
  endif()
  # Folders that neither parent asks for, empty ones included.
  foreach(folder bin lib)
    if(EXISTS ${dir}/${folder})
      message(FATAL_ERROR "Bufnet made ${folder}/ in its parent's build folder ${dir}")
    endif()
  endforeach()
  list(FILTER expected INCLUDE REGEX "bufnet_consumer$")
  bufnet_run_or_fail(${dir}/${expected})
endfunction()

set(LIBS libBufnet.so libBufnet.so.1 libBufnet.so.1.0.0 libTolvaLib.so libTolvaLib.so.1
  libTolvaLib.so.1.0.0)

# A parent that names no output folder: its consumer in its own folder, Bufnet's libraries in
# Bufnet's.
set(EXPECTED ${LIBS})
list(TRANSFORM EXPECTED PREPEND bufnet/bin/)
list(APPEND EXPECTED bufnet_consumer)
list(SORT EXPECTED)
build_parent(${WORK_DIR}/default "${EXPECTED}")

# A parent that names one: everything there.
set(EXPECTED ${LIBS} bufnet_consumer)
list(TRANSFORM EXPECTED PREPEND out/)
list(SORT EXPECTED)
build_parent(${WORK_DIR}/asked "${EXPECTED}" -DPARENT_OUTPUT_DIR=${WORK_DIR}/asked/out)

message(STATUS "add_subdirectory consumer: built the two libraries and the consumer alone, in the"
  " folders the parent chose or in Bufnet's own; it ran")
