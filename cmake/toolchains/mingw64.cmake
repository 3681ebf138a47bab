# Toolchain file. Cross-compiles for 64-bit Windows from Linux: clang for the MinGW target, linked
# by lld, against Debian's MinGW-w64 headers and libraries and its posix-thread libstdc++
# (g++-mingw-w64-x86-64-posix). clang writes CodeView debug information, and lld a PDB beside
# each shipped DLL (cmake/BufnetWindowsBinaries.cmake).
#
# clang's MinGW driver looks for GCC's files under <sysroot>/lib/gcc/x86_64-w64-mingw32/<version>
# and takes only a version number there; Debian names the posix-thread directory "12-posix", so
# without help clang would silently compile against the build machine's own C++ headers. The
# toolchain therefore makes a small sysroot in the build folder:
#   <sysroot>/x86_64-w64-mingw32            link to /usr/x86_64-w64-mingw32
#   <sysroot>/lib/gcc/x86_64-w64-mingw32/N  links to each file of .../N-posix, except the C++
#                                           archives, which are copies (below)
# The win32 thread model of GCC 12 has no std::mutex or std::thread, hence the posix one; its
# libstdc++ needs winpthread, which clang's MinGW driver adds only when linking with -pthread.
#
# Debian's GCC-built C++ archives carry each function's unwind table entry in a COMDAT section
# (.pdata$<function>) that has no symbol of its own. GNU ld keeps such a section by its name; lld
# waits for a symbol that never comes and drops it, so a program linked by lld would lack the
# unwind entries of most library functions, and an exception unwinding through one of them
# restores the wrong registers. The copies of those archives have the COMDAT flag taken off these
# sections, so lld keeps them. The entry of a library function whose code lld discarded as a
# duplicate then points at the image's start (RVA 0, inside the headers), where no code runs.
# GNU dlltool makes the import libraries of .def files, as with GCC. Test programs run under wine
# when it is installed.
#
# clang, lld and Wine come from cmake/BufnetTools.cmake, which this file includes. Besides the
# compilers, it sets for the rest of the build:
#   BUFNET_MINGW_TRIPLE, BUFNET_MINGW_ROOT  the target's triple and its MinGW-w64 tree
#   BUFNET_MINGW_GCC_DIR                    the posix-thread GCC folder (its runtime DLLs are read
#                                           by tests/checks/)
#   CMAKE_CROSSCOMPILING_EMULATOR           BUFNET_WINE, when Wine is installed
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BUFNET_MINGW_TRIPLE x86_64-w64-mingw32)
set(BUFNET_MINGW_ROOT /usr/${BUFNET_MINGW_TRIPLE})

# The posix-thread GCC directory, newest first.
if(NOT BUFNET_MINGW_GCC_DIR)
  file(GLOB BUFNET_MINGW_GCC_DIRS LIST_DIRECTORIES true
    /usr/lib/gcc/${BUFNET_MINGW_TRIPLE}/*-posix)
  list(SORT BUFNET_MINGW_GCC_DIRS COMPARE NATURAL ORDER DESCENDING)
  if(BUFNET_MINGW_GCC_DIRS)
    list(GET BUFNET_MINGW_GCC_DIRS 0 BUFNET_MINGW_GCC_DIR)
  endif()
  if(NOT IS_DIRECTORY "${BUFNET_MINGW_GCC_DIR}")
    message(FATAL_ERROR "no /usr/lib/gcc/${BUFNET_MINGW_TRIPLE}/*-posix "
      "(install Debian's g++-mingw-w64-x86-64-posix)")
  endif()
endif()

# The sysroot lives in the first build folder that uses this file; the checks CMake compiles in
# folders of their own are handed the same one.
if(NOT BUFNET_MINGW_SYSROOT)
  set(BUFNET_MINGW_SYSROOT ${CMAKE_BINARY_DIR}/mingw-sysroot)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BUFNET_MINGW_SYSROOT BUFNET_MINGW_GCC_DIR)
get_filename_component(BUFNET_MINGW_GCC_NAME ${BUFNET_MINGW_GCC_DIR} NAME)
string(REGEX REPLACE "-posix$" "" BUFNET_MINGW_GCC_VERSION ${BUFNET_MINGW_GCC_NAME})
set(BUFNET_MINGW_GCC_COPY
  ${BUFNET_MINGW_SYSROOT}/lib/gcc/${BUFNET_MINGW_TRIPLE}/${BUFNET_MINGW_GCC_VERSION})
if(NOT EXISTS ${BUFNET_MINGW_SYSROOT}/complete)
  file(REMOVE_RECURSE ${BUFNET_MINGW_SYSROOT})
  file(MAKE_DIRECTORY ${BUFNET_MINGW_GCC_COPY})
  file(CREATE_LINK ${BUFNET_MINGW_ROOT} ${BUFNET_MINGW_SYSROOT}/${BUFNET_MINGW_TRIPLE} SYMBOLIC)
  file(GLOB BUFNET_MINGW_GCC_FILES LIST_DIRECTORIES true RELATIVE ${BUFNET_MINGW_GCC_DIR}
    ${BUFNET_MINGW_GCC_DIR}/*)
  foreach(strFile IN LISTS BUFNET_MINGW_GCC_FILES)
    if(strFile MATCHES "^lib(stdc\\+\\+|stdc\\+\\+fs|supc\\+\\+)\\.a$")
      execute_process(COMMAND ${BUFNET_MINGW_TRIPLE}-objcopy -D
          --set-section-flags ".pdata$*=contents,alloc,load,readonly,data"
          ${BUFNET_MINGW_GCC_DIR}/${strFile} ${BUFNET_MINGW_GCC_COPY}/${strFile}
        COMMAND_ERROR_IS_FATAL ANY)
    else()
      file(CREATE_LINK ${BUFNET_MINGW_GCC_DIR}/${strFile} ${BUFNET_MINGW_GCC_COPY}/${strFile}
        SYMBOLIC)
    endif()
  endforeach()
  file(TOUCH ${BUFNET_MINGW_SYSROOT}/complete)
endif()
set(CMAKE_SYSROOT ${BUFNET_MINGW_SYSROOT})

include(${CMAKE_CURRENT_LIST_DIR}/../BufnetTools.cmake)
bufnet_require_tools(BUFNET_CLANG BUFNET_CLANGXX BUFNET_LLD FOR "The MinGW cross build")
set(CMAKE_C_COMPILER ${BUFNET_CLANG})
set(CMAKE_CXX_COMPILER ${BUFNET_CLANGXX})
set(CMAKE_C_COMPILER_TARGET ${BUFNET_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${BUFNET_MINGW_TRIPLE})
set(CMAKE_RC_COMPILER ${BUFNET_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${BUFNET_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP ${BUFNET_MINGW_TRIPLE}-objdump)

# -pthread makes clang's driver add -lpthread after the C++ library. clang finds ld.lld by its
# plain name itself; a versioned one only by its path.
get_filename_component(strLldName ${BUFNET_LLD} NAME)
if(strLldName STREQUAL "ld.lld")
  set(strUseLld "-fuse-ld=lld")
else()
  set(strUseLld "-fuse-ld=lld --ld-path=${BUFNET_LLD}")
endif()
foreach(kind IN ITEMS EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "${strUseLld} -pthread")
endforeach()

# GCC's MinGW target compares type_info out of line (GCC predefines __GXX_TYPEINFO_EQUALITY_INLINE
# as 0 there), and Debian's libstdc++ was built so: its tinfo.o holds the one definition of
# std::type_info::operator== and before(). clang predefines nothing of the kind for this target,
# so <typeinfo> would declare both inline, and wherever they are not inlined (a Debug build) each
# object file would carry a COMDAT copy that lld refuses beside tinfo.o's ("duplicate symbol").
# Code compiled here takes <typeinfo> as GCC's target does and calls the library's definitions.
set(CMAKE_CXX_FLAGS_INIT "-D__GXX_TYPEINFO_EQUALITY_INLINE=0")

# Look for programs on the build machine, for libraries and headers in the target's tree only.
set(CMAKE_FIND_ROOT_PATH ${BUFNET_MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(BUFNET_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BUFNET_WINE})
endif()
