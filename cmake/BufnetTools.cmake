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
# and, under their plain names only:
#   BUFNET_ABIDIFF        abidiff         (the binary-interface test; abigail-tools)
#   BUFNET_HEADERS_GXX    g++             (the installed-headers test)
#   BUFNET_MINGW_GXX      MinGW-w64's own g++ (the Windows package's MinGW caller)
#   BUFNET_PKG_CONFIG     pkg-config or pkgconf (the package callers built through bufnet.pc)
#   BUFNET_READELF        readelf         (the installed caller's run path)
# Once the project's compiler is known (not when the toolchain file includes this file), the
# target's binutils besides those CMake finds itself:
#   BUFNET_CXXFILT        c++filt of the binutils of CMAKE_OBJDUMP, else the plain one (the
#                         export-table tests)
#   BUFNET_DLLTOOL        GNU dlltool: CMAKE_DLLTOOL, else MinGW's or the plain one (the import
#                         library of the host's Microsoft names)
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
find_program(BUFNET_ABIDIFF NAMES abidiff)
find_program(BUFNET_HEADERS_GXX NAMES g++)
find_program(BUFNET_MINGW_GXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
find_program(BUFNET_PKG_CONFIG NAMES pkg-config pkgconf)
find_program(BUFNET_READELF NAMES readelf)
if(CMAKE_CXX_COMPILER_LOADED)
  set(listCxxfiltNames c++filt)
  set(strBinutilsDir)
  if(CMAKE_OBJDUMP)
    get_filename_component(strBinutilsDir ${CMAKE_OBJDUMP} DIRECTORY)
    string(REGEX REPLACE "objdump(\\.exe)?$" "c++filt" strCxxfiltName ${CMAKE_OBJDUMP})
    get_filename_component(strCxxfiltName ${strCxxfiltName} NAME)
    list(PREPEND listCxxfiltNames ${strCxxfiltName})
  endif()
  find_program(BUFNET_CXXFILT NAMES ${listCxxfiltNames} HINTS ${strBinutilsDir})
  if(CMAKE_DLLTOOL)
    set(BUFNET_DLLTOOL ${CMAKE_DLLTOOL})
  else()
    find_program(BUFNET_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool)
  endif()
endif()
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
