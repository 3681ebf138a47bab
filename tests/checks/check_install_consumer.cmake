# Installs the built tree into a fresh prefix, then builds and runs the consumer project against
# it twice: through find_package(Bufnet CONFIG) and through pkg-config (when pkg-config is there).
# Run with cmake -P and:
#   BUILD_DIR  the Bufnet build tree       SOURCE_DIR  tests/consumer   WORK_DIR  a scratch folder
#   CXX, CXX_FLAGS, LINK_FLAGS  the compiler and flags of the Bufnet build (sanitizers included)
#   CONFIG     the configuration to install   LIBDIR  the library folder below the prefix
#   READELF, PKG_CONFIG  readelf and pkg-config (optional: their checks are left out without them)
cmake_minimum_required(VERSION 3.19)

set(PREFIX ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/programs/BufnetRunOrFail.cmake)

if(CONFIG)
  bufnet_run_or_fail(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --config ${CONFIG})
else()
  bufnet_run_or_fail(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
endif()

# The CMake package.
bufnet_run_or_fail(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${PREFIX}
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_CXX_FLAGS=${CXX_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
bufnet_run_or_fail(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
file(GLOB_RECURSE CONSUMER LIST_DIRECTORIES false ${WORK_DIR}/build/bufnet_consumer
  ${WORK_DIR}/build/bufnet_consumer.exe)
bufnet_run_or_fail(${CONSUMER})

if(UNIX AND NOT APPLE)
  # The program records the libraries by their SONAMEs, which the prefix provides.
  if(READELF)
    bufnet_run_output(DYNAMIC ${READELF} -d ${CONSUMER})
    foreach(soname IN ITEMS libBufnet.so.1 libTolvaLib.so.1)
      if(NOT DYNAMIC MATCHES "NEEDED[^\n]*\\[${soname}\\]")
        message(FATAL_ERROR "the consumer does not need ${soname}:\n${DYNAMIC}")
      endif()
      if(NOT EXISTS ${PREFIX}/${LIBDIR}/${soname})
        message(FATAL_ERROR "${soname} is not installed")
      endif()
    endforeach()
  endif()

  # The pkg-config file.
  if(PKG_CONFIG)
    set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
    bufnet_run_output(PC_FLAGS ${PKG_CONFIG} --cflags --libs bufnet)
    string(STRIP "${PC_FLAGS}" PC_FLAGS)
    separate_arguments(PC_FLAGS UNIX_COMMAND "${PC_FLAGS}")
    separate_arguments(EXTRA_FLAGS UNIX_COMMAND "${CXX_FLAGS} ${LINK_FLAGS}")
    bufnet_run_or_fail(${CXX} -std=c++17 ${EXTRA_FLAGS} ${SOURCE_DIR}/consumer.cpp ${PC_FLAGS}
      -o ${WORK_DIR}/bufnet_consumer_pc)
    bufnet_run_or_fail(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${PREFIX}/${LIBDIR} ${WORK_DIR}/bufnet_consumer_pc)
    # The other way README gives for the program to find the libraries: a run path set at link
    # time, and no LD_LIBRARY_PATH.
    bufnet_run_or_fail(${CXX} -std=c++17 ${EXTRA_FLAGS} ${SOURCE_DIR}/consumer.cpp ${PC_FLAGS}
      -Wl,-rpath,${PREFIX}/${LIBDIR} -o ${WORK_DIR}/bufnet_consumer_rpath)
    bufnet_run_or_fail(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK_DIR}/bufnet_consumer_rpath)
  endif()
endif()
