# MinGW builds: Bufnet.dll as an MSVC-built one looks to its neighbours.
#
# - It exports every function under the name Microsoft's compiler gives its declaration as well as
#   under GCC's name, so that MSVC-built and MinGW-built callers both link. A Microsoft name leads
#   to an entry of its own (basiclibrary/bufnet/exports/msvcentries.cpp) that calls the GCC-named
#   function and lets std::bad_alloc leave as Microsoft's C++ exception, which MSVC-built callers
#   catch; the GCC names throw GCC's, as for MinGW callers.
# - It imports the five host functions from TolvaLib.dll under their Microsoft names only, as an
#   MSVC-built Bufnet.dll does, so that it loads beside an MSVC-built TolvaLib.dll.
# - The MinGW stand-in TolvaLib.dll exports the host functions and its controls (TOLVAHOST_*)
#   under both names.
# - lib/Bufnet.lib and lib/TolvaLib.lib are the import libraries of Bufnet.dll and of the stand-in
#   for Microsoft's linker, with the Microsoft names alone; they are installed beside the MinGW
#   import libraries.
#
# The Microsoft names are computed at build time by clang from the library's headers
# (BufnetMsvcNames.cmake), never written down, so a changed signature cannot leave a stale name.
# Needs clang, GNU dlltool (MinGW binutils) and llvm-dlltool; -DBUFNET_MSVC_NAMES=OFF builds
# without them, and without Microsoft's names.
include(GNUInstallDirs)

find_program(BUFNET_CLANGXX NAMES clang++ clang++-14 clang++-15 clang++-16 REQUIRED)
find_program(BUFNET_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16
  REQUIRED)
if(CMAKE_DLLTOOL)
  set(BUFNET_DLLTOOL ${CMAKE_DLLTOOL})
else()
  find_program(BUFNET_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)
endif()

set(BUFNET_NAMES_DIR ${CMAKE_BINARY_DIR}/msvc-names)
set(BUFNET_NAMES_OUTPUTS
  ${BUFNET_NAMES_DIR}/Bufnet.def ${BUFNET_NAMES_DIR}/Bufnet-msvc.def
  ${BUFNET_NAMES_DIR}/TolvaLib.def ${BUFNET_NAMES_DIR}/TolvaLib-msvc.def
  ${BUFNET_NAMES_DIR}/TolvaLib-import.def
  ${BUFNET_NAMES_DIR}/msvc-names.txt)
file(GLOB BUFNET_NAMES_STUBS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/msvc-names/std/*)
add_custom_command(OUTPUT ${BUFNET_NAMES_OUTPUTS}
  COMMAND ${CMAKE_COMMAND} -DCLANGXX=${BUFNET_CLANGXX} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DOUT_DIR=${BUFNET_NAMES_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/BufnetMsvcDefs.cmake
  DEPENDS
    ${PROJECT_SOURCE_DIR}/cmake/BufnetMsvcDefs.cmake
    ${PROJECT_SOURCE_DIR}/cmake/BufnetMsvcNames.cmake
    ${PROJECT_SOURCE_DIR}/cmake/msvc-names/declarations.cpp
    ${BUFNET_NAMES_STUBS}
    ${PROJECT_SOURCE_DIR}/basiclibrary/bufnet/exports/bufnet.h
    ${PROJECT_SOURCE_DIR}/basiclibrary/common/childpaircontainer.h
    ${PROJECT_SOURCE_DIR}/basiclibrary/common/exportmacros.h
    ${PROJECT_SOURCE_DIR}/basiclibrary/common/tolvalib.h
    ${PROJECT_SOURCE_DIR}/basiclibrary/common/types.h
    ${PROJECT_SOURCE_DIR}/tolvalib/tolvahost.h
  COMMENT "Computing the Microsoft names of the interface with clang"
  VERBATIM)

# The host functions' GCC names, resolved to imports of their Microsoft names. dlltool names the
# archive's members and symbols after the -l path, so it is given without the build folder, and
# the PDB that lists them does not depend on where the build happens.
set(BUFNET_HOST_IMPORT_LIB ${BUFNET_NAMES_DIR}/libTolvaLib-msvcnames.a)
add_custom_command(OUTPUT ${BUFNET_HOST_IMPORT_LIB}
  COMMAND ${BUFNET_DLLTOOL} -d TolvaLib-import.def -l libTolvaLib-msvcnames.a
  WORKING_DIRECTORY ${BUFNET_NAMES_DIR}
  DEPENDS ${BUFNET_NAMES_DIR}/TolvaLib-import.def
  VERBATIM)

set(BUFNET_MSVC_IMPORT_LIB ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/Bufnet.lib)
add_custom_command(OUTPUT ${BUFNET_MSVC_IMPORT_LIB}
  COMMAND ${BUFNET_LLVM_DLLTOOL} -m i386:x86-64 -d ${BUFNET_NAMES_DIR}/Bufnet-msvc.def
    -l ${BUFNET_MSVC_IMPORT_LIB}
  DEPENDS ${BUFNET_NAMES_DIR}/Bufnet-msvc.def
  VERBATIM)
set(BUFNET_MSVC_HOST_LIB ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/TolvaLib.lib)
add_custom_command(OUTPUT ${BUFNET_MSVC_HOST_LIB}
  COMMAND ${BUFNET_LLVM_DLLTOOL} -m i386:x86-64 -d ${BUFNET_NAMES_DIR}/TolvaLib-msvc.def
    -l ${BUFNET_MSVC_HOST_LIB}
  DEPENDS ${BUFNET_NAMES_DIR}/TolvaLib-msvc.def
  VERBATIM)
add_custom_target(BufnetWindowsNames DEPENDS ${BUFNET_NAMES_OUTPUTS} ${BUFNET_HOST_IMPORT_LIB})
add_custom_target(BufnetMsvcImportLib ALL DEPENDS ${BUFNET_MSVC_IMPORT_LIB} ${BUFNET_MSVC_HOST_LIB})
add_dependencies(BufnetMsvcImportLib Bufnet)

# The Microsoft-name entries, for Bufnet.dll and the test build of it (msvcabi/).
add_library(BufnetMsvcEntries OBJECT ${PROJECT_SOURCE_DIR}/basiclibrary/bufnet/exports/msvcentries.cpp)
target_include_directories(BufnetMsvcEntries PRIVATE ${PROJECT_SOURCE_DIR}/basiclibrary)
target_compile_definitions(BufnetMsvcEntries PRIVATE BUFNET_BUILDING)
target_compile_options(BufnetMsvcEntries PRIVATE ${BUFNET_WARNINGS})

target_sources(TolvaLib PRIVATE ${BUFNET_NAMES_DIR}/TolvaLib.def)
target_sources(Bufnet PRIVATE ${BUFNET_NAMES_DIR}/Bufnet.def $<TARGET_OBJECTS:BufnetMsvcEntries>)
add_dependencies(TolvaLib BufnetWindowsNames)
add_dependencies(Bufnet BufnetWindowsNames TolvaLib)
# Bufnet.dll reaches the host through the Microsoft-named imports alone; its callers still link
# the stand-in's own import library for the stand-in's controls.
target_link_libraries(Bufnet PRIVATE ${BUFNET_HOST_IMPORT_LIB} INTERFACE TolvaLib)
set_property(TARGET Bufnet APPEND PROPERTY LINK_DEPENDS ${BUFNET_HOST_IMPORT_LIB})

install(FILES ${BUFNET_MSVC_IMPORT_LIB} ${BUFNET_MSVC_HOST_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
