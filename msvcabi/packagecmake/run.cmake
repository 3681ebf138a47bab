# MsvcAbi.PackageCommandLineAndCMake: an MSVC caller built from the unpacked package the two ways
# docs/windows.md gives, with clang-cl and lld-link in place of Microsoft's cl and link:
#   - the command line: cl's options (/nologo /EHsc /std:c++17 /MD /W4 /I <package>/include) and
#     link's (/LIBPATH:<package>/lib Bufnet.lib), then Bufnet.dll and Bufnet.pdb copied beside the
#     program;
#   - the CMake lines (this folder's CMakeLists.txt), configured with a toolchain file for clang-cl
#     and lld-link;
#   - the package's own CMake files (findpackage/CMakeLists.txt: find_package(Bufnet CONFIG
#     REQUIRED) with the unpacked package in CMAKE_PREFIX_PATH), with the same toolchain file.
# This machine has no Microsoft runtime, so both add the same substitutes and nothing else: /GS-,
# the few standard declarations of cmake/programs/msvc-names/std/ in place of Microsoft's headers,
# and for the link /nodefaultlib, the program's own entry and the import libraries of kernel32 and
# vcruntime140 that the build makes from msvcabi/*.def. The program is msvcabi/packagecaller.cpp,
# which drives the stand-in host and so links TolvaLib.lib too. Each program must find every
# import (checked as the Windows loader does) and pass its checks under Wine in its own folder.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DCPACK=... -DCLANG_CL=... -DLLD_LINK=... -DLLVM_LIB=...
#         -DREADOBJ=... -DWINE=... -DWINE_DLL_DIR=... -DPROGRAMS_DIR=... -DWORK_DIR=<scratch>
#         -P run.cmake
cmake_minimum_required(VERSION 3.25)

include(${SOURCE_DIR}/cmake/programs/BufnetPeTables.cmake)
include(${SOURCE_DIR}/cmake/programs/BufnetRunOrFail.cmake)

# Checks the program's imports against its folder and Wine's DLLs, and runs it there.
function(_check_and_run strWhat strDir)
  foreach(strFile IN ITEMS app.exe Bufnet.dll Bufnet.pdb TolvaLib.dll)
    if(NOT EXISTS ${strDir}/${strFile})
      message(FATAL_ERROR "${strWhat}: no ${strFile} in ${strDir}")
    endif()
  endforeach()
  bufnet_pe_require_loadable(${READOBJ} "${strWhat}: the modules" "${strDir};${WINE_DLL_DIR}"
    ${strDir}/app.exe ${strDir}/Bufnet.dll)
  execute_process(COMMAND ${WINE} app.exe WORKING_DIRECTORY ${strDir}
    RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut ERROR_VARIABLE strErr TIMEOUT 120)
  message(STATUS "${strWhat}: exit status ${nResult}\n${strOut}")
  if(NOT nResult EQUAL 0 OR NOT strOut MATCHES "package caller: all checks passed")
    message(FATAL_ERROR "${strWhat}: the program built from the package failed:\n${strErr}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
bufnet_make_package(strZip ${CPACK} ${BUILD_DIR}/CPackConfig.cmake ${WORK_DIR}/package)
bufnet_unpack_package(strSdk ${strZip} ${WORK_DIR}/unpacked)

set(listCompileSubstitutes /WX /GS- -imsvc ${SOURCE_DIR}/cmake/programs/msvc-names/std
  /I ${SOURCE_DIR}/msvcabi)
set(listLinkSubstitutes /subsystem:console /nodefaultlib /entry:PackageCallerMain
  ${PROGRAMS_DIR}/kernel32.lib ${PROGRAMS_DIR}/vcruntime140.lib)

# The command line. clang-cl reads a leading slash as an option, so the source follows "--".
set(strCl ${WORK_DIR}/command-line)
file(MAKE_DIRECTORY ${strCl})
bufnet_run_or_fail(${CMAKE_COMMAND} -E chdir ${strCl}
  ${CLANG_CL} /nologo /EHsc /std:c++17 /MD /W4 /I ${strSdk}/include ${listCompileSubstitutes}
    /c -- ${SOURCE_DIR}/msvcabi/packagecaller.cpp)
bufnet_run_or_fail(${CMAKE_COMMAND} -E chdir ${strCl}
  ${LLD_LINK} /nologo packagecaller.obj /LIBPATH:${strSdk}/lib Bufnet.lib TolvaLib.lib
    /OUT:app.exe ${listLinkSubstitutes})
foreach(strFile IN ITEMS Bufnet.dll Bufnet.pdb TolvaLib.dll)
  file(COPY ${strSdk}/bin/${strFile} DESTINATION ${strCl})
endforeach()
_check_and_run("command line" ${strCl})

# The CMake lines.
set(strToolchain ${WORK_DIR}/clang-cl-toolchain.cmake)
list(JOIN listCompileSubstitutes " " strCompileFlags)
list(JOIN listLinkSubstitutes " " strLinkFlags)
file(WRITE ${strToolchain} "set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_CXX_COMPILER ${CLANG_CL})
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_LINKER ${LLD_LINK})
set(CMAKE_AR ${LLVM_LIB})
# The compiler checks make static libraries: a program would need Microsoft's runtime.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_STANDARD_LIBRARIES \"\" CACHE STRING \"\")
set(CMAKE_CXX_FLAGS_INIT \"${strCompileFlags}\")
set(CMAKE_EXE_LINKER_FLAGS_INIT \"${strLinkFlags} /manifest:no\")
")
set(strBuild ${WORK_DIR}/cmake)
bufnet_run_or_fail(${CMAKE_COMMAND} -S ${SOURCE_DIR}/msvcabi/packagecmake -B ${strBuild}
  -DCMAKE_TOOLCHAIN_FILE=${strToolchain} -DBUFNET_ROOT=${strSdk} -DCMAKE_BUILD_TYPE=Release)
bufnet_run_or_fail(${CMAKE_COMMAND} --build ${strBuild})
_check_and_run("CMake" ${strBuild})

# The package's CMake files.
set(strBuild ${WORK_DIR}/find-package)
bufnet_run_or_fail(${CMAKE_COMMAND} -S ${SOURCE_DIR}/msvcabi/packagecmake/findpackage
  -B ${strBuild} -DCMAKE_TOOLCHAIN_FILE=${strToolchain} -DCMAKE_PREFIX_PATH=${strSdk}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_BUILD_TYPE=Release)
bufnet_run_or_fail(${CMAKE_COMMAND} --build ${strBuild})
_check_and_run("find_package" ${strBuild})
