# Configure-time module. Builds that do not depend on the folder they are made in.
#
# The file names that the compiler writes into the objects (__FILE__ in log lines and
# diagnostics, the debug information's source and compilation folders) are relative to the source
# root: basiclibrary/bufnet/bufnetmanager/bufnetmanager.cpp rather than /home/.../bufnetmanager.cpp.
# Files of the build folder (generated sources, the MinGW sysroot of the cross build) are named
# relative to it, below ".". A debugger finds the sources when it is told where the source root
# is. The build folder's mapping comes last, so that it wins over the source root's when the build
# folder lies inside the source tree (GCC takes the last matching mapping, clang the longest).
#
# Time stamps: GCC and clang write none into objects; the Windows linker's are handled in
# cmake/BufnetWindowsBinaries.cmake.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/="
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
endif()

# The build folder's programs and libraries find the libraries beside them through $ORIGIN, not
# through the build folder's absolute path.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
