# Configure-time module: finds clang, lld, the LLVM tools and Wine, each under one list of
# versions, and is the only place that looks for them.
#
# Each tool is looked for under its plain name first, then under its versioned names, newest first
# (BUFNET_LLVM_VERSIONS). It sets these cache variables, to the tool's path, or to <var>-NOTFOUND
# when it is missing (a missing tool is no error here; see bufnet_require_tools):
#   BUFNET_CLANG          clang           (the MinGW toolchain's C compiler)
#   BUFNET_CLANGXX        clang++         (the MinGW toolchain's C++ compiler; the Microsoft names;
#                                          the Microsoft-ABI programs; the installed-headers test)
#   BUFNET_LLD            ld.lld          (the MinGW toolchain's linker)
#   BUFNET_LLD_LINK       lld-link        (the Microsoft-ABI programs, msvcabi/)
#   BUFNET_CLANG_CL       clang-cl        (the Microsoft-ABI caller built with cl's options and
#                                          with CMake, msvcabi/packagecmake/)
#   BUFNET_LLVM_LIB       llvm-lib        (that CMake build's compiler checks)
#   BUFNET_LLVM_DLLTOOL   llvm-dlltool    (import libraries for Microsoft's linker)
#   BUFNET_LLVM_READOBJ   llvm-readobj    (the PE export and import table checks)
#   BUFNET_LLVM_OBJCOPY   llvm-objcopy    (strips the DWARF from the shipped DLLs)
#   BUFNET_LLVM_PDBUTIL   llvm-pdbutil    (the PDB content test)
#   BUFNET_WINE           wine or wine64  (runs the Windows test programs)
#   BUFNET_WINE_DLL_DIR   the folder of Wine's 64-bit system DLLs (kernel32.dll and its peers)
# The Windows resources are compiled by MinGW's windres (cmake/toolchains/mingw64.cmake), so
# llvm-rc and llvm-cvtres are not looked for.
#
# bufnet_require_tools(<var>... FOR <what>) stops the configuration with one message that names
# every missing tool and what needs it.
#
# Included by each file that uses the tools (cmake/toolchains/mingw64.cmake before project() has
# found a compiler, the Windows modules in cmake/, tests/, msvcabi/), so that a parent project
# that adds Bufnet with add_subdirectory gets none of these entries in its cache unless it builds
# Bufnet's tests or its Windows binaries. Including it again finds the cached results.
set(BUFNET_LLVM_VERSIONS 16 15 14)

function(_bufnet_find_tool strVar)
  set(listNames)
  foreach(strName IN LISTS ARGN)
    list(APPEND listNames ${strName})
    foreach(strVersion IN LISTS BUFNET_LLVM_VERSIONS)
      list(APPEND listNames ${strName}-${strVersion})
    endforeach()
  endforeach()
  find_program(${strVar} NAMES ${listNames})
endfunction()

_bufnet_find_tool(BUFNET_CLANG clang)
_bufnet_find_tool(BUFNET_CLANGXX clang++)
_bufnet_find_tool(BUFNET_LLD ld.lld)
_bufnet_find_tool(BUFNET_LLD_LINK lld-link)
_bufnet_find_tool(BUFNET_CLANG_CL clang-cl)
_bufnet_find_tool(BUFNET_LLVM_LIB llvm-lib)
_bufnet_find_tool(BUFNET_LLVM_DLLTOOL llvm-dlltool)
_bufnet_find_tool(BUFNET_LLVM_READOBJ llvm-readobj)
_bufnet_find_tool(BUFNET_LLVM_OBJCOPY llvm-objcopy)
_bufnet_find_tool(BUFNET_LLVM_PDBUTIL llvm-pdbutil)
find_program(BUFNET_WINE NAMES wine wine64)
find_path(BUFNET_WINE_DLL_DIR kernel32.dll
  PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows
    /usr/lib64/wine/x86_64-windows /opt/wine-stable/lib/wine/x86_64-windows
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

function(bufnet_require_tools)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "FOR" "")
  if(NOT arg_UNPARSED_ARGUMENTS OR NOT arg_FOR)
    message(FATAL_ERROR "bufnet_require_tools(<var>... FOR <what>)")
  endif()
  set(listMissing)
  foreach(strVar IN LISTS arg_UNPARSED_ARGUMENTS)
    if(NOT ${strVar})
      list(APPEND listMissing ${strVar})
    endif()
  endforeach()
  if(listMissing)
    string(REPLACE ";" ", " strMissing "${listMissing}")
    message(FATAL_ERROR "${arg_FOR} needs tools that were not found: ${strMissing} "
      "(looked for under their plain names and the versions ${BUFNET_LLVM_VERSIONS}; install "
      "Debian's clang, lld, llvm and wine, or set the variables to the tools' paths)")
  endif()
endfunction()
