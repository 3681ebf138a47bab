# A MinGW-built caller made from the Windows package alone: packs the build with cpack -G ZIP,
# unpacks the archive into a fresh folder, and builds consumer.cpp against the unpacked tree with
# the MinGW compiler, four ways: through the package's CMake files and through its bufnet.pc, each
# with the runtime libraries as DLLs and with -static. Each program runs under Wine beside the
# unpacked DLLs with Wine's heap warnings on; it must say "consumer: ok" and Wine must report no
# block freed into a heap it does not belong to ("mismatching heap").
# Run with cmake -P and:
#   BUILD_DIR   the Windows build tree          SOURCE_DIR  this folder      WORK_DIR  scratch
#   CPACK       cpack                           CXX         the MinGW C++ compiler
#   WINE        wine                            PKG_CONFIG  pkg-config (optional)
#   RUNTIME_DIRS  folders of the MinGW runtime DLLs, for the programs linked without -static
cmake_minimum_required(VERSION 3.19)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut
    ERROR_VARIABLE strOut)
  if(NOT nResult EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${nResult}):\n${strOut}")
  endif()
endfunction()

# The package, as a user gets it.
run(${CPACK} -G ZIP --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/package)
file(GLOB vecZips ${WORK_DIR}/package/*.zip)
list(LENGTH vecZips nZips)
if(NOT nZips EQUAL 1)
  message(FATAL_ERROR "cpack made ${nZips} archives: ${vecZips}")
endif()
file(MAKE_DIRECTORY ${WORK_DIR}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${vecZips} WORKING_DIRECTORY ${WORK_DIR}/unpacked
  COMMAND_ERROR_IS_FATAL ANY)
file(GLOB vecTops LIST_DIRECTORIES true ${WORK_DIR}/unpacked/*)
list(LENGTH vecTops nTops)
if(NOT nTops EQUAL 1)
  message(FATAL_ERROR "the archive does not hold one top folder: ${vecTops}")
endif()
set(SDK ${vecTops})
message(STATUS "unpacked: ${SDK}")

set(vecPrograms)

# Through the CMake package.
foreach(strLink IN ITEMS shared static)
  set(strLinkFlags "")
  if(strLink STREQUAL "static")
    set(strLinkFlags "-static")
  endif()
  set(strBuild ${WORK_DIR}/cmake-${strLink})
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${strBuild} -DCMAKE_SYSTEM_NAME=Windows
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${SDK} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_EXE_LINKER_FLAGS=${strLinkFlags}")
  run(${CMAKE_COMMAND} --build ${strBuild})
  list(APPEND vecPrograms ${strBuild}/bufnet_consumer.exe)
endforeach()

# Through bufnet.pc, as the flags a user's own build would take from it.
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${SDK}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_LIBDIR} ${SDK}/lib/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs bufnet OUTPUT_VARIABLE strPcFlags
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "pkg-config --cflags --libs bufnet: ${strPcFlags}")
  separate_arguments(vecPcFlags UNIX_COMMAND "${strPcFlags}")
  foreach(strLink IN ITEMS shared static)
    set(vecLinkFlags)
    if(strLink STREQUAL "static")
      set(vecLinkFlags -static)
    endif()
    set(strExe ${WORK_DIR}/pkgconfig-${strLink}.exe)
    run(${CXX} -std=c++17 -O2 ${SOURCE_DIR}/consumer.cpp ${vecPcFlags} ${vecLinkFlags} -o ${strExe})
    list(APPEND vecPrograms ${strExe})
  endforeach()
endif()

# Each program beside nothing but the unpacked DLLs (and, without -static, MinGW's runtime DLLs).
set(strWinePath "${SDK}/bin")
foreach(strDir IN LISTS RUNTIME_DIRS)
  string(APPEND strWinePath ";${strDir}")
endforeach()
set(nFailed 0)
foreach(strExe IN LISTS vecPrograms)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "WINEPATH=${strWinePath}" WINEDEBUG=warn+heap
      ${WINE} ${strExe}
    RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut ERROR_VARIABLE strErr)
  string(REGEX MATCHALL "mismatching heap" vecMismatches "${strErr}")
  list(LENGTH vecMismatches nMismatches)
  file(RELATIVE_PATH strName ${WORK_DIR} ${strExe})
  message(STATUS "${strName}: exit ${nResult}, ${nMismatches} \"mismatching heap\" warnings; "
    "${strOut}")
  if(NOT nResult EQUAL 0 OR NOT strOut MATCHES "consumer: ok" OR nMismatches GREATER 0)
    string(SUBSTRING "${strErr}" 0 2000 strErrStart)
    message(SEND_ERROR "${strExe} failed:\n${strOut}\n${strErrStart}")
  endif()
endforeach()
