# Configure-time module. MinGW builds: Bufnet.dll as an MSVC-built one looks to its neighbours.
#
# - It exports every function under the name Microsoft's compiler gives its declaration as well as
#   under GCC's name, so that MSVC-built and MinGW-built callers both link. A Microsoft name leads
#   to an entry of its own (basiclibrary/bufnet/exports/msvcentries.cpp, one of the library's
#   sources in these builds, cmake/BufnetLibrary.cmake) that runs the GCC-named function's code and
#   lets std::bad_alloc leave as Microsoft's C++ exception, which MSVC-built callers catch; the GCC
#   names throw GCC's, as for MinGW callers.
# - It imports the five host functions from TolvaLib.dll under their Microsoft names only, as an
#   MSVC-built Bufnet.dll does, so that it loads beside an MSVC-built TolvaLib.dll.
# - The MinGW stand-in TolvaLib.dll exports the host functions and its controls (TOLVAHOST_*)
#   under both names.
# - lib/Bufnet.lib and lib/TolvaLib.lib are the import libraries of Bufnet.dll and of the stand-in
#   for Microsoft's linker, with the Microsoft names alone; they are installed beside the MinGW
#   import libraries.
#
# The Microsoft names are computed at build time by clang from the library's headers
# (cmake/programs/BufnetMsvcNames.cmake), never written down, so a changed signature cannot leave
# a stale name; the compiler's own list of the files it read (a depfile) says when to compute them
# again. Needs clang, GNU dlltool (MinGW binutils) and llvm-dlltool; -DBUFNET_MSVC_NAMES=OFF
# builds without them, and without Microsoft's names.
#
# Included by the top-level CMakeLists.txt before the library's variants are made
# (cmake/BufnetLibrary.cmake); it gives TolvaLib its Microsoft names itself, and
# bufnet_msvc_names_link(<target>) gives them to a build of Bufnet.dll. Besides the targets below,
# it sets BUFNET_NAMES_DIR and BUFNET_HOST_IMPORT_LIB, which are read in this file only.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/BufnetTools.cmake)

bufnet_require_tools(BUFNET_CLANGXX BUFNET_LLVM_DLLTOOL BUFNET_DLLTOOL
  FOR "Bufnet.dll's Microsoft names")

# The folder of the generated names and the import library of the host's Microsoft names, for
# this file and bufnet_msvc_names_link().
function(_bufnet_names_paths outDir outHostImportLib)
  set(${outDir} ${PROJECT_BINARY_DIR}/msvc-names PARENT_SCOPE)
  set(${outHostImportLib} ${PROJECT_BINARY_DIR}/msvc-names/libTolvaLib-msvcnames.a PARENT_SCOPE)
endfunction()
_bufnet_names_paths(BUFNET_NAMES_DIR BUFNET_HOST_IMPORT_LIB)
set(BUFNET_NAMES_OUTPUTS
  ${BUFNET_NAMES_DIR}/Bufnet.def ${BUFNET_NAMES_DIR}/Bufnet-msvc.def
  ${BUFNET_NAMES_DIR}/TolvaLib.def ${BUFNET_NAMES_DIR}/TolvaLib-msvc.def
  ${BUFNET_NAMES_DIR}/TolvaLib-import.def
  ${BUFNET_NAMES_DIR}/msvc-names.txt)
# The program and its helper; the headers and the other inputs come from the depfile.
set(BUFNET_NAMES_PROGRAMS ${PROJECT_SOURCE_DIR}/cmake/programs)
add_custom_command(OUTPUT ${BUFNET_NAMES_OUTPUTS}
  COMMAND ${CMAKE_COMMAND} -DCLANGXX=${BUFNET_CLANGXX} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DOUT_DIR=${BUFNET_NAMES_DIR} -DDEPFILE=${BUFNET_NAMES_DIR}/msvc-names.d
    -DDEPFILE_TARGET=${BUFNET_NAMES_DIR}/Bufnet.def
    -P ${BUFNET_NAMES_PROGRAMS}/BufnetMsvcDefs.cmake
  DEPENDS
    ${BUFNET_NAMES_PROGRAMS}/BufnetMsvcDefs.cmake
    ${BUFNET_NAMES_PROGRAMS}/BufnetMsvcNames.cmake
  DEPFILE ${BUFNET_NAMES_DIR}/msvc-names.d
  COMMENT "Computing the Microsoft names of the interface with clang"
  VERBATIM)

# The host functions' GCC names, resolved to imports of their Microsoft names. dlltool names the
# archive's members and symbols after the -l path, so it is given without the build folder, and
# the PDB that lists them does not depend on where the build happens.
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

# The stand-in host exports both names of each of its functions.
target_sources(TolvaLib PRIVATE ${BUFNET_NAMES_DIR}/TolvaLib.def)
add_dependencies(TolvaLib BufnetWindowsNames)

# Gives a build of Bufnet.dll its Microsoft names: the exports under both names (the entries are
# among the library's sources), and the host functions imported under their Microsoft names alone. Its callers still
# link the stand-in's own import library, for the stand-in's controls.
function(bufnet_msvc_names_link strTarget)
  _bufnet_names_paths(strNamesDir strHostImportLib)
  target_sources(${strTarget} PRIVATE ${strNamesDir}/Bufnet.def)
  add_dependencies(${strTarget} BufnetWindowsNames TolvaLib)
  target_link_libraries(${strTarget} PRIVATE ${strHostImportLib} INTERFACE TolvaLib)
  set_property(TARGET ${strTarget} APPEND PROPERTY LINK_DEPENDS ${strHostImportLib})
endfunction()

install(FILES ${BUFNET_MSVC_IMPORT_LIB} ${BUFNET_MSVC_HOST_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
