# The Microsoft-ABI tests of the Windows build (see CMakeLists.txt):
#
#   cmake -DMODE=<Caller|AllocationFailure|Package> -DBUILD_DIR=... -DSOURCE_DIR=... -DCLANGXX=...
#         -DLLD_LINK=... -DREADOBJ=... -DWINE=... -DWINE_DLL_DIR=... -DPROGRAMS_DIR=...
#         -DFAILING_DLL=... -DCPACK=... -DCALLER_OBJECTS=<the caller's objects> -DWORK_DIR=<scratch>
#         -P run.cmake
#
# Caller: installs the build into a scratch prefix, links the caller against the installed
# Bufnet.lib, puts it with the installed Bufnet.dll and the Microsoft-ABI TolvaLib.dll into one
# folder, checks that every import of the three resolves (by name, in the folder or among Wine's
# system DLLs), that the host exports just the five host functions and the caller imports just
# the exports of the list, all under the names clang computes from the library's headers, and runs
# the caller under Wine: every one of its checks must pass.
# AllocationFailure: the same folder with the test build of Bufnet.dll; the caller makes every
# allocation of every allocating path fail in turn and catches each std::bad_alloc, as
# Microsoft's C++ exception, in every form (see caller.cpp); every one of its checks must pass.
# The caller is linked at the DLL's preferred address, so the DLL runs relocated.
# Package: `cpack -G ZIP` gives bin/Bufnet.dll, bin/checked/Bufnet.dll, lib/Bufnet.lib,
# lib/TolvaLib.lib and the headers under include/. The package is unpacked into a scratch folder;
# packagecaller.cpp is compiled for the Microsoft ABI against its include/ (with
# cmake/programs/msvc-names/std/ for the few standard declarations the headers need), linked
# against its lib/Bufnet.lib and lib/TolvaLib.lib, checked for imports that resolve, and run under Wine in its
# bin/, beside its Bufnet.dll and stand-in TolvaLib.dll: every check must pass. Then
# packagefailure.cpp, built the same way with C++ exceptions, runs from a folder of its own with
# the package's bin/checked/ and then bin/ on the DLL path (WINEPATH), once with each value of
# BUFNET_FAIL_ALLOCATION it knows (8, 6-7, and 5- and the empty value, which do not parse): every
# check must pass. Last, packagecallers.cpp runs the same way, built once as it is and once
# importing a stand-in ucrtbased.dll: the checked DLL must name it, at the offsets of its calls,
# for a refused handle, for a chain left live at exit, and (importing the stand-in only) once for
# its calls of BUFNET_GetContent.
cmake_minimum_required(VERSION 3.25)

include(${SOURCE_DIR}/cmake/programs/BufnetMsvcNames.cmake)
include(${SOURCE_DIR}/cmake/programs/BufnetPeTables.cmake)
include(${SOURCE_DIR}/cmake/programs/BufnetRunOrFail.cmake)

set(listProblems)

if(MODE STREQUAL "Package")
  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${WORK_DIR})
  bufnet_make_package(listZips ${CPACK} ${BUILD_DIR}/CPackConfig.cmake ${WORK_DIR})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${listZips} OUTPUT_VARIABLE strList
    RESULT_VARIABLE nResult)
  foreach(strPath IN ITEMS bin/Bufnet.dll bin/TolvaLib.dll bin/checked/Bufnet.dll
      bin/checked/Bufnet.pdb lib/Bufnet.lib lib/TolvaLib.lib
      lib/libBufnet.dll.a include/bufnet/exports/bufnet.h include/common/childpaircontainer.h
      include/common/exportmacros.h include/common/types.h include/tolvalib/tolvahost.h)
    if(NOT strList MATCHES "(^|\n)[^\n]*/${strPath}(\n|$)")
      list(APPEND listProblems "the package lacks ${strPath}")
    endif()
  endforeach()
  if(listProblems)
    string(REPLACE ";" "\n  " strProblems "${listProblems}")
    message(FATAL_ERROR "${listZips}:\n  ${strProblems}\ncontents:\n${strList}")
  endif()
  message(STATUS "package ${listZips}:\n${strList}")

  # The package alone, unpacked: build the Microsoft-ABI program against it and run it there.
  bufnet_unpack_package(strSdk ${listZips} ${WORK_DIR}/unpacked)
  bufnet_run_or_fail(${CLANGXX} --target=x86_64-pc-windows-msvc -std=c++17 -O2 -Wall -Wextra -Werror
    -ffreestanding -fno-exceptions -fno-rtti -fno-stack-protector -nostdinc++ -nostdlibinc
    -isystem ${SOURCE_DIR}/cmake/programs/msvc-names/std -I ${SOURCE_DIR}/msvcabi
    -I ${strSdk}/include
    -c ${SOURCE_DIR}/msvcabi/packagecaller.cpp -o ${WORK_DIR}/packagecaller.obj)
  bufnet_run_or_fail(${LLD_LINK} /nologo /subsystem:console /nodefaultlib /entry:PackageCallerMain
    /out:${strSdk}/bin/packagecaller.exe ${WORK_DIR}/packagecaller.obj ${strSdk}/lib/Bufnet.lib
    ${strSdk}/lib/TolvaLib.lib ${PROGRAMS_DIR}/kernel32.lib)
  bufnet_pe_require_loadable(${READOBJ} "the package's modules" "${strSdk}/bin;${WINE_DLL_DIR}"
    ${strSdk}/bin/packagecaller.exe ${strSdk}/bin/Bufnet.dll ${strSdk}/bin/TolvaLib.dll)
  unset(ENV{TOLVALIB_LOG_LEVEL})
  execute_process(COMMAND ${WINE} packagecaller.exe WORKING_DIRECTORY ${strSdk}/bin
    RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut ERROR_VARIABLE strErr TIMEOUT 120)
  message(STATUS "package caller exit status ${nResult}\nstdout:\n${strOut}\nstderr:\n${strErr}")
  if(NOT nResult EQUAL 0 OR NOT strOut MATCHES "package caller: all checks passed")
    message(FATAL_ERROR "the Microsoft-ABI program built from the package failed")
  endif()

  # The checked DLL swapped in: a program with C++ exceptions, in a folder of its own, started
  # with bin/checked/ and then bin/ on the DLL path, once for each value it knows.
  set(strFailureRun ${WORK_DIR}/failure-run)
  file(MAKE_DIRECTORY ${strFailureRun})
  bufnet_run_or_fail(${CLANGXX} --target=x86_64-pc-windows-msvc -std=c++17 -O2 -Wall -Wextra -Werror
    -ffreestanding -fexceptions -fcxx-exceptions -frtti -fno-stack-protector -nostdinc++
    -nostdlibinc -isystem ${SOURCE_DIR}/cmake/programs/msvc-names/std -I ${SOURCE_DIR}/msvcabi
    -I ${strSdk}/include -c ${SOURCE_DIR}/msvcabi/packagefailure.cpp
    -o ${WORK_DIR}/packagefailure.obj)
  bufnet_run_or_fail(${LLD_LINK} /nologo /subsystem:console /nodefaultlib /entry:PackageFailureMain
    /alternatename:??_7type_info@@6B@=g_apTypeInfoVtable
    /out:${strFailureRun}/packagefailure.exe ${WORK_DIR}/packagefailure.obj
    ${strSdk}/lib/Bufnet.lib ${strSdk}/lib/TolvaLib.lib ${PROGRAMS_DIR}/kernel32.lib
    ${PROGRAMS_DIR}/vcruntime140.lib ${PROGRAMS_DIR}/msvcp140.lib)
  set(listPath "${strSdk}/bin/checked;${strSdk}/bin")
  bufnet_pe_require_loadable(${READOBJ} "the checked DLL's modules" "${listPath};${WINE_DLL_DIR}"
    ${strFailureRun}/packagefailure.exe ${strSdk}/bin/checked/Bufnet.dll)
  # Wine's form of the folders: drive Z: is the root.
  set(strWinePath)
  foreach(strFolder IN LISTS listPath)
    string(REPLACE "/" "\\" strFolder "Z:${strFolder}")
    list(APPEND strWinePath "${strFolder}")
  endforeach()
  set(ENV{WINEPATH} "${strWinePath}")
  # "" sets the variable to the empty value (set(ENV{...}) would unset it).
  foreach(strValue IN ITEMS 8 6-7 5- "")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "BUFNET_FAIL_ALLOCATION=${strValue}"
      ${WINE} packagefailure.exe "case=${strValue}" WORKING_DIRECTORY ${strFailureRun}
      RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut ERROR_VARIABLE strErr TIMEOUT 120)
    message(STATUS "BUFNET_FAIL_ALLOCATION=${strValue}: package failure caller exit status "
      "${nResult}\nstdout:\n${strOut}\nstderr:\n${strErr}")
    if(NOT nResult EQUAL 0 OR NOT strOut MATCHES "package failure caller: all checks passed")
      message(FATAL_ERROR "the Microsoft-ABI program against the package's checked DLL failed "
        "with BUFNET_FAIL_ALLOCATION=${strValue}")
    endif()
  endforeach()

  # The checked DLL names its callers: packagecallers.cpp, built once as it is and once importing
  # a stand-in debug runtime, each from a folder of its own on the same DLL path. Its leak is
  # reported after its last line: it prints the report it expects, and the host's output must
  # hold it.
  foreach(strFlavour IN ITEMS release debug)
    set(strCallersRun ${WORK_DIR}/callers-${strFlavour})
    file(MAKE_DIRECTORY ${strCallersRun})
    set(listDefine)
    set(listLib)
    if(strFlavour STREQUAL "debug")
      set(listDefine -DPACKAGE_CALLERS_DEBUG_RUNTIME)
      set(listLib ${PROGRAMS_DIR}/debugruntime/ucrtbased.lib)
      file(COPY ${PROGRAMS_DIR}/debugruntime/ucrtbased.dll DESTINATION ${strCallersRun})
    endif()
    bufnet_run_or_fail(${CLANGXX} --target=x86_64-pc-windows-msvc -std=c++17 -O2 -Wall -Wextra
      -Werror -ffreestanding -fno-exceptions -fno-rtti -fno-stack-protector -nostdinc++
      -nostdlibinc -isystem ${SOURCE_DIR}/cmake/programs/msvc-names/std -I ${SOURCE_DIR}/msvcabi
      -I ${strSdk}/include ${listDefine} -c ${SOURCE_DIR}/msvcabi/packagecallers.cpp
      -o ${WORK_DIR}/packagecallers-${strFlavour}.obj)
    bufnet_run_or_fail(${LLD_LINK} /nologo /subsystem:console /nodefaultlib
      /entry:PackageCallersMain /out:${strCallersRun}/packagecallers.exe
      ${WORK_DIR}/packagecallers-${strFlavour}.obj ${strSdk}/lib/Bufnet.lib
      ${strSdk}/lib/TolvaLib.lib ${PROGRAMS_DIR}/kernel32.lib ${listLib})
    bufnet_pe_require_loadable(${READOBJ} "the callers program's modules"
      "${strCallersRun};${listPath};${WINE_DLL_DIR}" ${strCallersRun}/packagecallers.exe)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=BUFNET_FAIL_ALLOCATION
      ${WINE} packagecallers.exe WORKING_DIRECTORY ${strCallersRun}
      RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut ERROR_VARIABLE strErr TIMEOUT 120)
    message(STATUS "package callers (${strFlavour} runtime) exit status ${nResult}\n"
      "stdout:\n${strOut}\nstderr:\n${strErr}")
    if(NOT nResult EQUAL 0 OR NOT strOut MATCHES "package callers: all checks passed")
      message(FATAL_ERROR "the Microsoft-ABI callers program (${strFlavour} runtime) failed")
    endif()
    string(REGEX MATCHALL "expect at exit: [^\n]*" listExpected "${strOut}")
    if(NOT listExpected)
      message(FATAL_ERROR "the callers program (${strFlavour} runtime) expected no exit report")
    endif()
    foreach(strExpected IN LISTS listExpected)
      string(REPLACE "expect at exit: " "" strExpected "${strExpected}")
      string(FIND "${strErr}" "${strExpected}" nAt)
      if(nAt LESS 0)
        message(FATAL_ERROR "the checked DLL's exit report lacks: ${strExpected}")
      endif()
    endforeach()
  endforeach()
  unset(ENV{WINEPATH})
  return()
endif()

# ---- Caller and AllocationFailure: install, link, check the tables, run. ----
file(REMOVE_RECURSE ${WORK_DIR})
set(strPrefix ${WORK_DIR}/prefix)
set(strRun ${WORK_DIR}/run)
file(MAKE_DIRECTORY ${strRun})
bufnet_run_or_fail(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${strPrefix})
foreach(strPath IN ITEMS bin/Bufnet.dll lib/Bufnet.lib include/bufnet/exports/bufnet.h)
  if(NOT EXISTS ${strPrefix}/${strPath})
    message(FATAL_ERROR "the installation lacks ${strPath}")
  endif()
endforeach()
# AllocationFailure: the caller takes the failing DLL's preferred address itself, so that the
# DLL is relocated and the image-relative tables of its exception must hold wherever it loads.
set(listBase)
if(MODE STREQUAL "AllocationFailure")
  execute_process(COMMAND ${READOBJ} --file-headers ${FAILING_DLL} OUTPUT_VARIABLE strHeaders
    RESULT_VARIABLE nResult)
  if(NOT nResult EQUAL 0 OR NOT strHeaders MATCHES "ImageBase: (0x[0-9A-Fa-f]+)")
    message(FATAL_ERROR "cannot read the image base of ${FAILING_DLL}")
  endif()
  set(strPreferredBase ${CMAKE_MATCH_1})
  set(listBase /base:${strPreferredBase} /dynamicbase:no /fixed)
endif()
bufnet_run_or_fail(${LLD_LINK} /nologo /subsystem:console /nodefaultlib /entry:CallerMain
  /alternatename:??_7type_info@@6B@=g_apTypeInfoVtable ${listBase}
  /out:${strRun}/caller.exe ${CALLER_OBJECTS} ${strPrefix}/lib/Bufnet.lib
  ${PROGRAMS_DIR}/kernel32.lib ${PROGRAMS_DIR}/vcruntime140.lib ${PROGRAMS_DIR}/msvcp140.lib)
if(MODE STREQUAL "AllocationFailure")
  file(COPY ${FAILING_DLL} DESTINATION ${strRun})
else()
  file(COPY ${strPrefix}/bin/Bufnet.dll DESTINATION ${strRun})
endif()
file(COPY ${PROGRAMS_DIR}/host/TolvaLib.dll DESTINATION ${strRun})

bufnet_msvc_names(${CLANGXX} ${SOURCE_DIR} ${WORK_DIR}/names)
foreach(strModule IN ITEMS caller.exe Bufnet.dll TolvaLib.dll)
  bufnet_pe_check_imports(${READOBJ} ${strRun}/${strModule} "${strRun};${WINE_DLL_DIR}"
    listFound BUFNET_CHECKED_DLLS_${strModule})
  list(APPEND listProblems ${listFound})
endforeach()
bufnet_pe_exports(${READOBJ} ${strRun}/TolvaLib.dll listHostExports listRvas)
bufnet_expect_same_names("the Microsoft-ABI host exports" "${listHostExports}"
  "${BUFNET_MSVC_HOST_NAMES}")
bufnet_expect_same_names("the Microsoft-ABI host imports DLLs"
  "${BUFNET_CHECKED_DLLS_TolvaLib.dll}"
  "kernel32.dll")
bufnet_expect_same_names("the caller imports DLLs" "${BUFNET_CHECKED_DLLS_caller.exe}"
  "Bufnet.dll;kernel32.dll;msvcp140.dll;vcruntime140.dll")
bufnet_pe_imports(${READOBJ} ${strRun}/caller.exe listDlls)
bufnet_expect_same_names("the caller imports from Bufnet.dll"
  "${BUFNET_PE_IMPORTS_Bufnet.dll}"
  "${BUFNET_MSVC_EXPORT_NAMES}")
bufnet_pe_imports(${READOBJ} ${strRun}/Bufnet.dll listDlls)
bufnet_expect_same_names("Bufnet.dll imports from TolvaLib.dll"
  "${BUFNET_PE_IMPORTS_TolvaLib.dll}"
  "${BUFNET_MSVC_HOST_NAMES}")
bufnet_fail_on_problems("the modules would not load together on Windows" ${listProblems})
message(STATUS "every import of caller.exe, Bufnet.dll and TolvaLib.dll resolves by name")

# The host's record and level, and the failure hook, start unset whatever the caller's
# environment holds.
unset(ENV{TOLVALIB_RECORD})
unset(ENV{TOLVALIB_LOG_LEVEL})
unset(ENV{BUFNET_TEST_FAIL_ALLOCATION})
if(MODE STREQUAL "AllocationFailure")
  set(listArgs allocfail)
else()
  set(listArgs)
endif()
execute_process(COMMAND ${WINE} caller.exe ${listArgs} WORKING_DIRECTORY ${strRun}
  RESULT_VARIABLE nResult OUTPUT_VARIABLE strOut ERROR_VARIABLE strErr TIMEOUT 300)
message(STATUS "caller exit status ${nResult}\nstdout:\n${strOut}\nstderr:\n${strErr}")

if(NOT nResult EQUAL 0 OR NOT strOut MATCHES "caller: all checks passed")
  message(FATAL_ERROR "the Microsoft-ABI caller failed (exit status ${nResult})")
endif()
if(MODE STREQUAL "AllocationFailure")
  if(NOT strOut MATCHES "caller: Bufnet.dll loaded at (0x[0-9a-f]+)")
    message(FATAL_ERROR "the caller did not say where Bufnet.dll was loaded")
  endif()
  math(EXPR nLoaded "${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR nPreferred "${strPreferredBase}" OUTPUT_FORMAT HEXADECIMAL)
  if(nLoaded EQUAL nPreferred)
    message(FATAL_ERROR "Bufnet.dll was not relocated (${nLoaded})")
  endif()
  message(STATUS "Bufnet.dll ran relocated: at ${nLoaded}, preferred ${nPreferred}")
endif()
