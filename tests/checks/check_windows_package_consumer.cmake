# A MinGW-built caller made from the Windows package alone: packs the build with cpack -G ZIP,
# unpacks the archive into a fresh folder, and builds consumer.cpp against the unpacked tree with
# the MinGW compiler: through the package's CMake files and through its bufnet.pc, each with the
# runtime libraries as DLLs and with -static, and through the CMake files in a cross build whose
# toolchain file searches packages in its target tree only (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE
# ONLY), which finds the package once the unpacked folder is in CMAKE_FIND_ROOT_PATH or Bufnet_DIR
# names its lib/cmake/Bufnet. The package must carry README.md, docs/windows.md and
# docs/checked-build.md as the source tree has them. Each program runs under Wine beside the unpacked DLLs with Wine's
# heap warnings on; it must say "consumer: ok" and Wine must report no block freed into a heap it
# does not belong to ("mismatching heap"). A program linked with -static runs beside nothing else;
# one linked without it runs beside the three MinGW runtime DLLs a caller must bring
# (libgcc_s_seh-1.dll, libstdc++-6.dll, libwinpthread-1.dll), and without them must not start.
# Run with cmake -P and:
#   BUILD_DIR   the Windows build tree          SOURCE_DIR  tests/consumer  WORK_DIR  scratch
#   CPACK       cpack                           CXX         the MinGW C++ compiler
#   WINE        wine                            PKG_CONFIG  pkg-config (optional)
#   MINGW_ROOT  the target's MinGW-w64 tree (the cross toolchain's CMAKE_FIND_ROOT_PATH; its lib/
#               holds libwinpthread-1.dll)
#   GCC_RUNTIME_DIR  the folder of CXX's libgcc_s_seh-1.dll and libstdc++-6.dll
cmake_minimum_required(VERSION 3.19)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/programs/BufnetRunOrFail.cmake)

# The package, as a user gets it.
bufnet_make_package(strZip ${CPACK} ${BUILD_DIR}/CPackConfig.cmake ${WORK_DIR}/package)
bufnet_unpack_package(SDK ${strZip} ${WORK_DIR}/unpacked)
message(STATUS "unpacked: ${SDK}")

# The documents a team with only the package reads, each as the source tree has it.
get_filename_component(strTop ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
foreach(strDoc IN ITEMS README.md docs/windows.md docs/checked-build.md)
  if(NOT EXISTS ${SDK}/${strDoc})
    message(SEND_ERROR "the package lacks ${strDoc}")
    continue()
  endif()
  file(SHA256 ${SDK}/${strDoc} strPacked)
  file(SHA256 ${strTop}/${strDoc} strSource)
  if(NOT strPacked STREQUAL strSource)
    message(SEND_ERROR "the package's ${strDoc} differs from the source tree's")
  endif()
endforeach()

set(vecProgramsshared)
set(vecProgramsstatic)

# Through the CMake package.
foreach(strLink IN ITEMS shared static)
  set(strLinkFlags "")
  if(strLink STREQUAL "static")
    set(strLinkFlags "-static")
  endif()
  set(strBuild ${WORK_DIR}/cmake-${strLink})
  bufnet_run_or_fail(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${strBuild} -DCMAKE_SYSTEM_NAME=Windows
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${SDK} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_EXE_LINKER_FLAGS=${strLinkFlags}")
  bufnet_run_or_fail(${CMAKE_COMMAND} --build ${strBuild})
  list(APPEND vecPrograms${strLink} ${strBuild}/bufnet_consumer.exe)
endforeach()

# A cross build as most toolchain files set it up: packages, libraries and headers from the
# target's tree only. There CMAKE_PREFIX_PATH alone does not find the package; adding the unpacked
# folder to CMAKE_FIND_ROOT_PATH in the toolchain file does, and so does Bufnet_DIR.
set(strToolchain ${WORK_DIR}/cross-toolchain.cmake)
file(WRITE ${strToolchain} "set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER ${CXX})
set(CMAKE_FIND_ROOT_PATH ${MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
")
file(READ ${strToolchain} strToolchainText)
file(WRITE ${WORK_DIR}/cross-toolchain-bufnet.cmake
  "${strToolchainText}list(APPEND CMAKE_FIND_ROOT_PATH ${SDK})\n")
set(vecCrossCommon -S ${SOURCE_DIR} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  -DCMAKE_BUILD_TYPE=Release)
execute_process(COMMAND ${CMAKE_COMMAND} ${vecCrossCommon} -B ${WORK_DIR}/cross-unfound
    -DCMAKE_TOOLCHAIN_FILE=${strToolchain} -DCMAKE_PREFIX_PATH=${SDK}
  RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut ERROR_VARIABLE strOut)
if(nResult EQUAL 0
    OR NOT strOut MATCHES "Could not find a package configuration file provided by\n? *\"Bufnet\"")
  message(SEND_ERROR "the cross toolchain (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY) found the "
    "package through CMAKE_PREFIX_PATH alone, or failed otherwise (${nResult}):\n${strOut}")
endif()
foreach(strWay IN ITEMS root-path bufnet-dir)
  set(strBuild ${WORK_DIR}/cross-${strWay})
  if(strWay STREQUAL "root-path")
    set(vecWay -DCMAKE_TOOLCHAIN_FILE=${WORK_DIR}/cross-toolchain-bufnet.cmake)
  else()
    set(vecWay -DCMAKE_TOOLCHAIN_FILE=${strToolchain} -DBufnet_DIR=${SDK}/lib/cmake/Bufnet)
  endif()
  bufnet_run_or_fail(${CMAKE_COMMAND} ${vecCrossCommon} -B ${strBuild} ${vecWay})
  bufnet_run_or_fail(${CMAKE_COMMAND} --build ${strBuild})
  list(APPEND vecProgramsshared ${strBuild}/bufnet_consumer.exe)
endforeach()

# Through bufnet.pc, as the flags a user's own build would take from it.
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${SDK}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_LIBDIR} ${SDK}/lib/pkgconfig)
  bufnet_run_output(strPcFlags ${PKG_CONFIG} --cflags --libs bufnet)
  string(STRIP "${strPcFlags}" strPcFlags)
  message(STATUS "pkg-config --cflags --libs bufnet: ${strPcFlags}")
  separate_arguments(vecPcFlags UNIX_COMMAND "${strPcFlags}")
  foreach(strLink IN ITEMS shared static)
    set(vecLinkFlags)
    if(strLink STREQUAL "static")
      set(vecLinkFlags -static)
    endif()
    set(strExe ${WORK_DIR}/pkgconfig-${strLink}.exe)
    bufnet_run_or_fail(${CXX} -std=c++17 -O2 ${SOURCE_DIR}/consumer.cpp ${vecPcFlags} ${vecLinkFlags} -o ${strExe})
    list(APPEND vecPrograms${strLink} ${strExe})
  endforeach()
endif()

# The MinGW runtime DLLs a program linked without -static needs, in a folder of their own.
set(strRuntime ${WORK_DIR}/mingw-runtime)
file(MAKE_DIRECTORY ${strRuntime})
foreach(strDll IN ITEMS libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
  set(bFound FALSE)
  foreach(strDir IN ITEMS ${GCC_RUNTIME_DIR} ${MINGW_ROOT}/lib)
    if(NOT bFound AND EXISTS ${strDir}/${strDll})
      configure_file(${strDir}/${strDll} ${strRuntime}/${strDll} COPYONLY)
      set(bFound TRUE)
    endif()
  endforeach()
  if(NOT bFound)
    message(FATAL_ERROR "no ${strDll} in ${GCC_RUNTIME_DIR} or ${MINGW_ROOT}/lib")
  endif()
endforeach()

# Without them such a program does not start, and Wine names what it lacks.
list(GET vecProgramsshared 0 strExe)
execute_process(COMMAND ${CMAKE_COMMAND} -E env "WINEPATH=${SDK}/bin" WINEDEBUG=err+module
    ${WINE} ${strExe}
  RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut ERROR_VARIABLE strErr)
if(nResult EQUAL 0 OR strOut MATCHES "consumer: ok"
    OR NOT strErr MATCHES "(libgcc_s_seh-1|libstdc\\+\\+-6|libwinpthread-1)\\.dll[^\n]*not found")
  message(SEND_ERROR "${strExe}, linked without -static, started beside the package's DLLs "
    "alone, or Wine named no missing MinGW runtime DLL (exit ${nResult}):\n${strOut}\n${strErr}")
endif()
string(REGEX MATCH "[^\n]*not found[^\n]*" strMissing "${strErr}")
message(STATUS "without the MinGW runtime DLLs: exit ${nResult}; ${strMissing}")

# Each program beside nothing but the unpacked DLLs (and, without -static, the three runtime DLLs).
set(nFailed 0)
foreach(strLink IN ITEMS static shared)
  set(strWinePath "${SDK}/bin")
  if(strLink STREQUAL "shared")
    string(APPEND strWinePath ";${strRuntime}")
  endif()
  foreach(strExe IN LISTS vecPrograms${strLink})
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
endforeach()
