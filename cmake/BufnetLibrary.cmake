# Configure-time module: the library's builds, and bufnet_library(), the one function that makes
# each of them from its own lists of sources, objects, definitions and links.
#
# Included once by the top-level CMakeLists.txt, after TolvaLib exists and after
# cmake/BufnetWindowsNames.cmake when BUFNET_MSVC_NAMES is on. It makes:
#   BufnetObjects      the compiled sources (BUFNET_SRCS, and BUFNET_CHECKED_SRCS in the checked
#                      build), shared by the builds below; callers that include the library's
#                      internal headers see BUFNET_CHECKED_HANDLES when the objects have it.
#   BufnetProcessHeap  Windows: the objects of processheap.cpp, which puts every allocation of
#                      Bufnet.dll on the process heap; this project's MinGW programs that release
#                      memory Bufnet.dll allocated link them too.
#   Bufnet             the shared library that ships: libBufnet.so, or Bufnet.dll with its process
#                      heap, version resource, PDB and, with BUFNET_MSVC_NAMES, Microsoft names.
#   BufnetInternal     the same objects as a static archive, for tests that reach inside; built
#                      only by the targets that link it; callers get BUFNET_STATIC.
#   BufnetChecked      on Windows, and with the benchmark: the sources compiled anew with
#                      BUFNET_CHECKED_HANDLES, whatever the option says. On Windows it is the
#                      checked Bufnet.dll that ships beside the default one (bin/checked/, same
#                      file name, exports and imports); elsewhere the benchmark loads it.
# A source of the library is one line of BUFNET_SRCS (every build) or BUFNET_CHECKED_SRCS (the
# checked builds); a build of it elsewhere (msvcabi/) is one call of bufnet_library().
#
# bufnet_library(<target> <SHARED|STATIC|OBJECT>
#                [SRCS <file>...]            sources compiled for this target (paths relative to
#                                            the source root, or absolute)
#                [OBJECTS <object target>...] object libraries whose objects it takes as they are
#                [DEFINES <name>...]         compile definitions of its own sources
#                [PUBLIC_DEFINES <name>...]  ... that its sources and its callers both see
#                [INTERFACE_DEFINES <name>...] ... that its callers alone see
#                [LINKS <lib>...]            libraries its binary links
#                [PUBLIC_LINKS <lib>...]     ... that its callers link too
#                [MSVC_NAMES]                with BUFNET_MSVC_NAMES: the Microsoft names of the
#                                            exports and imports (cmake/BufnetWindowsNames.cmake);
#                                            TolvaLib in LINKS or PUBLIC_LINKS is then imported
#                                            under those names alone
#                [EXCLUDE_FROM_ALL]          built only by the targets that need it
#                [OUTPUT_NAME <name>] [OUTPUT_DIRECTORY <dir>]
#                [DESCRIPTION <text>]        Windows: the version resource's description and a
#                                            PDB (cmake/BufnetWindowsBinaries.cmake)
#                [INSTALL_DESTINATION <dir>] Windows: installs the DLL and its PDB there)
#
# Every target it makes sees the include root basiclibrary/ (its callers too) and compiles with
# BUFNET_WARNINGS (set by the top-level CMakeLists.txt) and BUFNET_LIBRARY_WARNINGS (below);
# object libraries are position-independent, so that a shared library can take them. On Windows a
# DLL has no "lib" prefix. The function creates targets only: which builds exist, and what each is
# made of, is written where they are declared (below, and msvcabi/). A wrong argument stops the
# configuration.
include_guard(GLOBAL)

function(bufnet_library strTarget strType)
  cmake_parse_arguments(PARSE_ARGV 2 arg "MSVC_NAMES;EXCLUDE_FROM_ALL"
    "OUTPUT_NAME;OUTPUT_DIRECTORY;DESCRIPTION;INSTALL_DESTINATION"
    "SRCS;OBJECTS;DEFINES;PUBLIC_DEFINES;INTERFACE_DEFINES;LINKS;PUBLIC_LINKS")
  if(arg_UNPARSED_ARGUMENTS OR NOT strType MATCHES "^(SHARED|STATIC|OBJECT)$")
    message(FATAL_ERROR "bufnet_library(${strTarget} ${strType}): the type is SHARED, STATIC or "
      "OBJECT; unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SRCS AND NOT arg_OBJECTS)
    message(FATAL_ERROR "bufnet_library(${strTarget}): neither SRCS nor OBJECTS")
  endif()
  if(arg_INSTALL_DESTINATION AND NOT arg_DESCRIPTION)
    message(FATAL_ERROR "bufnet_library(${strTarget}): INSTALL_DESTINATION needs DESCRIPTION")
  endif()

  set(listSources)
  foreach(strSource IN LISTS arg_SRCS)
    cmake_path(ABSOLUTE_PATH strSource BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
    list(APPEND listSources ${strSource})
  endforeach()
  foreach(strObjects IN LISTS arg_OBJECTS)
    list(APPEND listSources $<TARGET_OBJECTS:${strObjects}>)
  endforeach()
  set(listExclude)
  if(arg_EXCLUDE_FROM_ALL)
    set(listExclude EXCLUDE_FROM_ALL)
  endif()
  add_library(${strTarget} ${strType} ${listExclude} ${listSources})

  target_include_directories(${strTarget} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/basiclibrary>)
  target_compile_options(${strTarget} PRIVATE ${BUFNET_WARNINGS} ${BUFNET_LIBRARY_WARNINGS})
  target_compile_definitions(${strTarget} PRIVATE ${arg_DEFINES} PUBLIC ${arg_PUBLIC_DEFINES}
    INTERFACE ${arg_INTERFACE_DEFINES})
  if(strType STREQUAL "OBJECT")
    set_target_properties(${strTarget} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  # The Microsoft names bring the host themselves: its functions imported under those names
  # alone, and TolvaLib for the callers.
  if(arg_MSVC_NAMES AND BUFNET_MSVC_NAMES)
    bufnet_msvc_names_link(${strTarget})
    list(REMOVE_ITEM arg_LINKS TolvaLib)
    list(REMOVE_ITEM arg_PUBLIC_LINKS TolvaLib)
  endif()
  target_link_libraries(${strTarget} PUBLIC ${arg_PUBLIC_LINKS} PRIVATE ${arg_LINKS})

  if(arg_OUTPUT_NAME)
    set_target_properties(${strTarget} PROPERTIES OUTPUT_NAME ${arg_OUTPUT_NAME})
  endif()
  if(arg_OUTPUT_DIRECTORY)
    set_target_properties(${strTarget} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY}
      LIBRARY_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY}
      ARCHIVE_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY})
  endif()
  if(WIN32 AND strType STREQUAL "SHARED")
    set_target_properties(${strTarget} PROPERTIES PREFIX "")
    if(arg_DESCRIPTION)
      if(arg_INSTALL_DESTINATION)
        bufnet_windows_binary(${strTarget} "${arg_DESCRIPTION}"
          DESTINATION ${arg_INSTALL_DESTINATION})
        install(FILES $<TARGET_FILE:${strTarget}> DESTINATION ${arg_INSTALL_DESTINATION})
      else()
        bufnet_windows_binary(${strTarget} "${arg_DESCRIPTION}")
      endif()
    endif()
  endif()
endfunction()

# ---- The library's own warnings. ----
# Built with clang, the library's sources also refuse implicit conversions that lose bits or change
# sign (errors with BUFNET_WERROR, as in the thread-safety and the Windows builds). Its lengths have
# named types (bufnet/memnode/lengths.h), so that widening one fails here at every place that
# would narrow it; tests/checks/check_narrowing.cmake shows that on a copy.
set(BUFNET_LIBRARY_WARNINGS)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT MSVC)
  set(BUFNET_LIBRARY_WARNINGS -Wshorten-64-to-32 -Wconversion)
endif()

# ---- The library's sources. ----
set(BUFNET_SRCS
  basiclibrary/common/platform.cpp
  basiclibrary/bufnet/memnode/memnode.cpp
  basiclibrary/bufnet/memnode/refmemnode.cpp
  basiclibrary/bufnet/memnode/memblock.cpp
  basiclibrary/bufnet/bufnetmanager/bufnetmanager.cpp
  basiclibrary/bufnet/exports/bufnet.cpp)
# Windows with Microsoft's names: their entries and the exception they raise
# (cmake/BufnetWindowsNames.cmake). The entries run the exports' code themselves, so each build
# compiles them with its own definitions.
if(WIN32 AND BUFNET_MSVC_NAMES)
  list(APPEND BUFNET_SRCS
    basiclibrary/bufnet/exports/msvcentries.cpp
    basiclibrary/bufnet/exports/msvcexception.cpp)
endif()
# The table of live chains, allocation failure on request and the callers' names, for the checked
# build only. How the allocation check reads its variable, and what a module is, are the
# platform's.
if(WIN32)
  set(BUFNET_ALLOCATION_CHECK_PLATFORM basiclibrary/common/allocationcheck_windows.cpp)
  set(BUFNET_CALLERS_PLATFORM basiclibrary/common/callers_windows.cpp)
else()
  set(BUFNET_ALLOCATION_CHECK_PLATFORM basiclibrary/common/allocationcheck_posix.cpp)
  set(BUFNET_CALLERS_PLATFORM basiclibrary/common/callers_posix.cpp)
endif()
set(BUFNET_CHECKED_SRCS
  basiclibrary/bufnet/bufnetmanager/checkedhandles.cpp
  basiclibrary/bufnet/bufnetmanager/handletable.cpp
  basiclibrary/bufnet/bufnetmanager/handletablereserve.cpp
  basiclibrary/bufnet/exports/contentcallercheck.cpp
  basiclibrary/common/allocationcheck.cpp
  ${BUFNET_ALLOCATION_CHECK_PLATFORM}
  basiclibrary/common/callers.cpp
  ${BUFNET_CALLERS_PLATFORM})

# ---- The builds. ----
# What the option BUFNET_CHECKED_HANDLES adds to the objects. The checked build changes what the
# manager's header declares, so the objects and every program that includes the library's
# internal headers see the same definition; the exports and the public headers are the same in
# both builds.
set(BUFNET_OPTION_SRCS)
set(BUFNET_OPTION_DEFINES)
if(BUFNET_CHECKED_HANDLES)
  set(BUFNET_OPTION_SRCS ${BUFNET_CHECKED_SRCS})
  set(BUFNET_OPTION_DEFINES BUFNET_CHECKED_HANDLES)
endif()
# The lock's port (common/lock.h): BUFNET_LOCK_PORT is futex, windows or std, by default the
# platform's own (windows on Windows, futex on Linux, std elsewhere). Every build of the library
# and every program that includes its internal headers see the same BASIC_LOCK_PORT_<PORT>.
if(WIN32)
  set(strDefaultLockPort windows)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(strDefaultLockPort futex)
else()
  set(strDefaultLockPort std)
endif()
# A parent that adds this tree may set it as a plain variable; it then enters no cache.
if(PROJECT_IS_TOP_LEVEL)
  set(BUFNET_LOCK_PORT ${strDefaultLockPort} CACHE STRING
    "The lock's port: futex (Linux), windows (Windows) or std (any platform)")
  set_property(CACHE BUFNET_LOCK_PORT PROPERTY STRINGS futex windows std)
elseif(NOT DEFINED BUFNET_LOCK_PORT)
  set(BUFNET_LOCK_PORT ${strDefaultLockPort})
endif()
if(NOT BUFNET_LOCK_PORT MATCHES "^(futex|windows|std)$"
    OR (BUFNET_LOCK_PORT STREQUAL "futex" AND NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    OR (BUFNET_LOCK_PORT STREQUAL "windows" AND NOT WIN32))
  message(FATAL_ERROR "BUFNET_LOCK_PORT=${BUFNET_LOCK_PORT}: the port is futex (Linux only), "
    "windows (Windows only) or std")
endif()
string(TOUPPER "BASIC_LOCK_PORT_${BUFNET_LOCK_PORT}" strLockPortDefine)
list(APPEND BUFNET_OPTION_DEFINES ${strLockPortDefine})
bufnet_library(BufnetObjects OBJECT
  SRCS ${BUFNET_SRCS} ${BUFNET_OPTION_SRCS}
  DEFINES BUFNET_BUILDING
  PUBLIC_DEFINES ${BUFNET_OPTION_DEFINES}
  PUBLIC_LINKS TolvaLib)

set(BUFNET_HEAP_OBJECTS)
if(WIN32)
  bufnet_library(BufnetProcessHeap OBJECT SRCS basiclibrary/common/processheap.cpp)
  set(BUFNET_HEAP_OBJECTS BufnetProcessHeap)
endif()

bufnet_library(Bufnet SHARED
  OBJECTS BufnetObjects ${BUFNET_HEAP_OBJECTS}
  MSVC_NAMES
  PUBLIC_LINKS TolvaLib
  LINKS ${CMAKE_DL_LIBS}
  DESCRIPTION "Bufnet: reference-counted chains of byte buffers")

bufnet_library(BufnetInternal STATIC EXCLUDE_FROM_ALL
  OBJECTS BufnetObjects
  INTERFACE_DEFINES BUFNET_STATIC ${BUFNET_OPTION_DEFINES}
  PUBLIC_LINKS TolvaLib ${CMAKE_DL_LIBS})

# Windows: the checked Bufnet.dll ships beside the default one, in bin/checked/ (a team swaps it
# in by putting that folder first on the DLL path; docs/checked-build.md).
if(WIN32 OR BUFNET_BUILD_BENCH)
  set(listWindows)
  if(WIN32)
    set(listWindows OUTPUT_NAME Bufnet OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/checked
      DESCRIPTION "Bufnet: reference-counted chains of byte buffers, checked build"
      INSTALL_DESTINATION ${CMAKE_INSTALL_BINDIR}/checked)
  endif()
  bufnet_library(BufnetChecked SHARED
    SRCS ${BUFNET_SRCS} ${BUFNET_CHECKED_SRCS}
    OBJECTS ${BUFNET_HEAP_OBJECTS}
    DEFINES BUFNET_BUILDING BUFNET_CHECKED_HANDLES ${strLockPortDefine}
    MSVC_NAMES
    LINKS TolvaLib ${CMAKE_DL_LIBS}
    ${listWindows})
endif()
