# Configure-time module: the library's builds, each made by one function.
#
# bufnet_library_objects(SOURCES <file>... CHECKED_SOURCES <file>...) makes BufnetObjects, the
# compiled sources that the shared library, the static archive and the test-failure DLL share
# (with BUFNET_CHECKED_HANDLES=ON, the checked build's sources and definition included), and, on
# Windows, BufnetProcessHeap (basiclibrary/common/processheap.cpp, whose objects this project's
# MinGW programs link too). Paths are relative to the source root. Call it once, after TolvaLib
# exists, and include cmake/BufnetWindowsNames.cmake before it when BUFNET_MSVC_NAMES is on.
#
# bufnet_library_variant(<target> <kind> [OUTPUT_DIRECTORY <dir>]) makes one build:
#   DEFAULT        the shared library that ships (Bufnet): libBufnet.so, or Bufnet.dll with its
#                  process heap, its version resource and PDB and, with BUFNET_MSVC_NAMES, its
#                  Microsoft names; callers get TolvaLib with it.
#   INTERNAL       the same objects as a static archive (BufnetInternal), for tests that reach
#                  inside; built only by the targets that link it. Callers get BUFNET_STATIC (and
#                  BUFNET_CHECKED_HANDLES when the objects have it) and the include root.
#   CHECKED        a shared library compiled anew from the sources with BUFNET_CHECKED_HANDLES,
#                  whatever the option says. Elsewhere than on Windows it is not installed
#                  (BufnetChecked: the benchmark loads it beside the ordinary build). On Windows
#                  it is the checked Bufnet.dll that ships beside the default one: the same file
#                  name, exports and imports, its process heap, version resource and PDB, so it
#                  goes to OUTPUT_DIRECTORY, which it then requires, and is installed to
#                  bin/checked/.
#   TEST_FAILURES  Bufnet.dll whose k-th allocation can be made to fail (BufnetTestFailures:
#                  BUFNET_TEST_FAIL_ALLOCATION, see processheap.cpp), with the same exports and
#                  imports; MinGW with BUFNET_MSVC_NAMES only; never installed. Its output name is
#                  Bufnet, so it goes to OUTPUT_DIRECTORY, which it requires.
# Every build compiles with BUFNET_WARNINGS (set by the top-level CMakeLists.txt).

function(bufnet_library_objects)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "SOURCES;CHECKED_SOURCES")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES)
    message(FATAL_ERROR "bufnet_library_objects(SOURCES <file>... CHECKED_SOURCES <file>...)")
  endif()
  set(listSources ${arg_SOURCES})
  if(BUFNET_CHECKED_HANDLES)
    list(APPEND listSources ${arg_CHECKED_SOURCES})
  endif()
  add_library(BufnetObjects OBJECT ${listSources})
  # What the CHECKED variant compiles.
  set_property(TARGET BufnetObjects PROPERTY BUFNET_CHECKED_BUILD_SOURCES
    ${arg_SOURCES} ${arg_CHECKED_SOURCES})
  set_target_properties(BufnetObjects PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(BufnetObjects PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/basiclibrary>)
  target_compile_definitions(BufnetObjects PRIVATE BUFNET_BUILDING)
  target_compile_options(BufnetObjects PRIVATE ${BUFNET_WARNINGS})
  target_link_libraries(BufnetObjects PUBLIC TolvaLib)
  # The checked build changes what the manager's header declares, so the objects and every
  # program that includes the library's internal headers see the same definition. The exports
  # and the public headers are the same in both builds.
  if(BUFNET_CHECKED_HANDLES)
    target_compile_definitions(BufnetObjects PUBLIC BUFNET_CHECKED_HANDLES)
  endif()

  # Windows: all of Bufnet.dll's memory comes from the process heap (see processheap.cpp). The
  # same objects serve this project's MinGW programs that release memory Bufnet.dll allocated.
  if(WIN32)
    add_library(BufnetProcessHeap OBJECT ${PROJECT_SOURCE_DIR}/basiclibrary/common/processheap.cpp)
    target_compile_options(BufnetProcessHeap PRIVATE ${BUFNET_WARNINGS})
  endif()
endfunction()

function(bufnet_library_variant strTarget strKind)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "OUTPUT_DIRECTORY" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "bufnet_library_variant(${strTarget} ${strKind}): unexpected arguments "
      "${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET BufnetObjects)
    message(FATAL_ERROR "bufnet_library_variant(${strTarget}): call bufnet_library_objects first")
  endif()

  if(strKind STREQUAL "DEFAULT")
    add_library(${strTarget} SHARED $<TARGET_OBJECTS:BufnetObjects>)
    target_include_directories(${strTarget} PUBLIC
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/basiclibrary>)
    if(WIN32)
      target_sources(${strTarget} PRIVATE $<TARGET_OBJECTS:BufnetProcessHeap>)
    endif()
    if(BUFNET_MSVC_NAMES)
      bufnet_msvc_names_link(${strTarget})
    else()
      target_link_libraries(${strTarget} PUBLIC TolvaLib)
    endif()
    target_link_libraries(${strTarget} PRIVATE ${CMAKE_DL_LIBS})
    if(WIN32)
      bufnet_windows_binary(${strTarget} "Bufnet: reference-counted chains of byte buffers")
      # Bufnet.dll, without the "lib" prefix that MinGW would give it.
      set_target_properties(${strTarget} PROPERTIES PREFIX "")
    endif()

  elseif(strKind STREQUAL "INTERNAL")
    add_library(${strTarget} STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:BufnetObjects>)
    target_include_directories(${strTarget} PUBLIC
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/basiclibrary>)
    target_compile_definitions(${strTarget} INTERFACE BUFNET_STATIC)
    if(BUFNET_CHECKED_HANDLES)
      target_compile_definitions(${strTarget} INTERFACE BUFNET_CHECKED_HANDLES)
    endif()
    target_link_libraries(${strTarget} PUBLIC TolvaLib ${CMAKE_DL_LIBS})

  elseif(strKind STREQUAL "CHECKED")
    get_property(listSources TARGET BufnetObjects PROPERTY BUFNET_CHECKED_BUILD_SOURCES)
    list(REMOVE_DUPLICATES listSources)
    list(TRANSFORM listSources PREPEND "${PROJECT_SOURCE_DIR}/")
    add_library(${strTarget} SHARED ${listSources})
    target_include_directories(${strTarget} PRIVATE ${PROJECT_SOURCE_DIR}/basiclibrary)
    target_compile_definitions(${strTarget} PRIVATE BUFNET_BUILDING BUFNET_CHECKED_HANDLES)
    target_compile_options(${strTarget} PRIVATE ${BUFNET_WARNINGS})
    if(NOT WIN32)
      target_link_libraries(${strTarget} PRIVATE TolvaLib ${CMAKE_DL_LIBS})
    else()
      if(NOT arg_OUTPUT_DIRECTORY)
        message(FATAL_ERROR "bufnet_library_variant(${strTarget} CHECKED) needs OUTPUT_DIRECTORY "
          "on Windows: its file is Bufnet.dll, as the default one's")
      endif()
      target_sources(${strTarget} PRIVATE $<TARGET_OBJECTS:BufnetProcessHeap>)
      if(BUFNET_MSVC_NAMES)
        bufnet_msvc_names_link(${strTarget})
      else()
        target_link_libraries(${strTarget} PRIVATE TolvaLib)
      endif()
      set_target_properties(${strTarget} PROPERTIES OUTPUT_NAME Bufnet PREFIX ""
        RUNTIME_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY}
        ARCHIVE_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY})
      bufnet_windows_binary(${strTarget}
        "Bufnet: reference-counted chains of byte buffers, checked build"
        DESTINATION ${CMAKE_INSTALL_BINDIR}/checked)
      install(FILES $<TARGET_FILE:${strTarget}> DESTINATION ${CMAKE_INSTALL_BINDIR}/checked)
    endif()

  elseif(strKind STREQUAL "TEST_FAILURES")
    if(NOT MINGW OR NOT BUFNET_MSVC_NAMES)
      message(FATAL_ERROR "bufnet_library_variant(${strTarget} TEST_FAILURES): MinGW builds with "
        "BUFNET_MSVC_NAMES only")
    endif()
    if(NOT arg_OUTPUT_DIRECTORY)
      message(FATAL_ERROR "bufnet_library_variant(${strTarget} TEST_FAILURES) needs "
        "OUTPUT_DIRECTORY: its file is Bufnet.dll, as the shipped one's")
    endif()
    add_library(${strTarget} SHARED $<TARGET_OBJECTS:BufnetObjects>)
    bufnet_msvc_names_link(${strTarget})
    target_sources(${strTarget} PRIVATE
      ${PROJECT_SOURCE_DIR}/basiclibrary/common/processheap_testfailures.cpp)
    target_compile_options(${strTarget} PRIVATE ${BUFNET_WARNINGS})
    set_target_properties(${strTarget} PROPERTIES OUTPUT_NAME Bufnet PREFIX ""
      RUNTIME_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY}
      ARCHIVE_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY})

  else()
    message(FATAL_ERROR "bufnet_library_variant(${strTarget} ${strKind}): the kind is one of "
      "DEFAULT, INTERNAL, CHECKED, TEST_FAILURES")
  endif()
endfunction()
