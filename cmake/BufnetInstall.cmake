# Configure-time module. Installation: the two shared libraries (versioned, with a SONAME), the
# public headers under the same include root as in the source tree, a CMake package
# (find_package(Bufnet CONFIG) gives Bufnet::Bufnet and Bufnet::TolvaLib) and a pkg-config file.
# Only Bufnet and TolvaLib are exported; the object library and the static test archive stay
# inside the build.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(BUFNET_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Bufnet)

foreach(target IN ITEMS Bufnet TolvaLib)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()
# Installed libBufnet finds libTolvaLib beside it.
if(UNIX AND NOT APPLE)
  set_target_properties(Bufnet PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

install(TARGETS Bufnet TolvaLib EXPORT BufnetTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# MinGW: with -static GNU ld looks for libBufnet.a and Bufnet.lib only, never libBufnet.dll.a, and
# Bufnet.lib holds Microsoft's names alone. So each import library is installed a second time as
# lib<name>.a, which `-lBufnet -lTolvaLib -static` (and bufnet.pc) then find first; the program
# still links the runtime libraries statically and the two libraries as DLLs.
if(MINGW)
  foreach(target IN ITEMS Bufnet TolvaLib)
    install(FILES $<TARGET_LINKER_FILE:${target}> DESTINATION ${CMAKE_INSTALL_LIBDIR}
      RENAME lib${target}.a)
  endforeach()
endif()

# The public headers and the common headers they include; the host stand-in's control header
# for callers that redirect its output.
install(FILES
  basiclibrary/bufnet/exports/bufnet.h
  basiclibrary/bufnet/exports/bufnetchain.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/bufnet/exports)
install(FILES
  basiclibrary/common/childpaircontainer.h
  basiclibrary/common/exportmacros.h
  basiclibrary/common/tolvalib.h
  basiclibrary/common/types.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/common)
install(FILES tolvalib/tolvahost.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tolvalib)

# A Windows team may have nothing but the package: it carries the README and the documents on
# Windows and on the checked build, at the paths the README names them by.
if(WIN32)
  install(FILES README.md DESTINATION .)
  install(FILES docs/windows.md docs/checked-build.md DESTINATION docs)
endif()

install(EXPORT BufnetTargets NAMESPACE Bufnet:: DESTINATION ${BUFNET_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/BufnetConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/BufnetConfig.cmake
  INSTALL_DESTINATION ${BUFNET_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/BufnetConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/BufnetConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/BufnetConfigVersion.cmake
  DESTINATION ${BUFNET_INSTALL_CMAKEDIR})

# The pkg-config file finds the prefix from its own place, so the installed tree can be moved or
# installed with --prefix.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(BUFNET_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH BUFNET_PC_UP "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
  string(REGEX REPLACE "/$" "" BUFNET_PC_UP "${BUFNET_PC_UP}")
  set(BUFNET_PC_PREFIX "\${pcfiledir}/${BUFNET_PC_UP}")
endif()
configure_file(cmake/bufnet.pc.in ${CMAKE_CURRENT_BINARY_DIR}/bufnet.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/bufnet.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
