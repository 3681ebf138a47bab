# Configure-time module. Windows builds with clang and lld (cmake/toolchains/mingw64.cmake): what
# the shipped DLLs carry.
#
# - Symbols: Bufnet.dll and TolvaLib.dll each come with a PDB beside them (Bufnet.pdb,
#   TolvaLib.pdb: functions, parameters, locals, line tables, from clang's CodeView), in every
#   build type (Debug, Release, RelWithDebInfo, MinSizeRel). The DLL's
#   debug directory names its PDB by file name alone, so no build path is baked in, and a debugger
#   finds it beside the DLL or in a symbol store. The DWARF that the runtime libraries bring (GCC
#   built them) is stripped from the DLL in place after linking, so that the DLL keeps its name and
#   its debug directory, and the DLL in the build folder, which the tests use, is the DLL that
#   ships.
# - Version: a VERSIONINFO resource with the project's version (cmake/BufnetVersion.rc.in).
# - Reproducible: lld writes no time stamp (/Brepro: the time stamp fields hold a hash of the
#   content instead) and takes the PDB's identity from the same hash. clang and lld also record
#   their command lines in the PDB, with every path as given:
#   cmake/programs/bufnet-relative-launcher.sh runs each compile and link with the paths below the
#   folder that holds the source tree and the build folder made relative, and the PDB names the
#   link's folder "C:/bufnet" (/pdbsourcepath).
#   So two copies of the tree, each built in a build folder at the same place inside it, give
#   byte-identical DLLs and PDBs (scripts/repro-check.sh). The file names of log lines and debug
#   information come from cmake/BufnetReproducible.cmake.
#
# Included before the targets are made (the options below apply to every target made after);
# bufnet_windows_binary() then gives each shipped DLL its resource and PDB. Other compilers get the
# version resource only.
include(GNUInstallDirs)

# BUFNET_WINDOWS_PDB: whether the shipped DLLs get PDBs (clang and lld), read here and by
# tests/checks/, whose check_pdbs.cmake then checks their content.
set(BUFNET_WINDOWS_PDB OFF)
if(MINGW AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  include(${CMAKE_CURRENT_LIST_DIR}/BufnetTools.cmake)
  bufnet_require_tools(BUFNET_LLVM_OBJCOPY FOR "The Windows DLLs' PDBs")
  set(BUFNET_WINDOWS_PDB ON)
  # CodeView for every object, in every build type, for the PDBs: as with Microsoft's /Zi and
  # /DEBUG in Release, a Release or MinSizeRel DLL's PDB holds functions, parameters, locals and
  # line tables, so that a crash dump from any build can be read. -g adds debug information only:
  # the code is the one the build type's optimisation gives. (The test programs, which get no
  # PDB, carry no debug information of their own.)
  add_compile_options(-g -gcodeview)
  add_link_options("LINKER:-Xlink=/Brepro" "LINKER:-Xlink=/pdbsourcepath:C:/bufnet")
  # The folder that holds both trees (the source tree itself when the build folder is inside).
  set(strRoot ${PROJECT_SOURCE_DIR})
  while(NOT strRoot STREQUAL "/")
    string(FIND "${PROJECT_BINARY_DIR}/" "${strRoot}/" nAt)
    if(nAt EQUAL 0)
      break()
    endif()
    get_filename_component(strRoot ${strRoot} DIRECTORY)
  endwhile()
  if(NOT strRoot STREQUAL "/")
    foreach(strLang IN ITEMS C CXX)
      foreach(strKind IN ITEMS COMPILER LINKER)
        set(CMAKE_${strLang}_${strKind}_LAUNCHER
          ${PROJECT_SOURCE_DIR}/cmake/programs/bufnet-relative-launcher.sh ${strRoot})
      endforeach()
      # Paths on the command line itself, where the launcher sees them.
      foreach(strWhat IN ITEMS INCLUDES LIBRARIES OBJECTS)
        set(CMAKE_${strLang}_USE_RESPONSE_FILE_FOR_${strWhat} OFF)
      endforeach()
    endforeach()
  endif()
endif()

enable_language(RC)

# Gives the DLL target its version resource and, with clang and lld, its PDB, installed to
# DESTINATION (default: the folder of the DLLs). A target whose OUTPUT_NAME is set is named by it
# (file names, InternalName): set it before the call.
function(bufnet_windows_binary strTarget strDescription)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "DESTINATION" "")
  if(NOT arg_DESTINATION)
    set(arg_DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  get_target_property(strName ${strTarget} OUTPUT_NAME)
  if(NOT strName)
    set(strName ${strTarget})
  endif()
  set(BUFNET_RC_FILE_NAME ${strName}.dll)
  set(BUFNET_RC_INTERNAL_NAME ${strName})
  set(BUFNET_RC_DESCRIPTION "${strDescription}")
  set(strRc ${PROJECT_BINARY_DIR}/version/${strTarget}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/BufnetVersion.rc.in ${strRc} @ONLY)
  target_sources(${strTarget} PRIVATE ${strRc})
  if(BUFNET_WINDOWS_PDB)
    target_link_options(${strTarget} PRIVATE "LINKER:--pdb=" "LINKER:-Xlink=/pdbaltpath:%_PDB%")
    add_custom_command(TARGET ${strTarget} POST_BUILD
      COMMAND ${BUFNET_LLVM_OBJCOPY} --strip-debug $<TARGET_FILE:${strTarget}>
      VERBATIM)
    install(FILES $<TARGET_FILE_DIR:${strTarget}>/${strName}.pdb DESTINATION ${arg_DESTINATION})
  endif()
endfunction()

