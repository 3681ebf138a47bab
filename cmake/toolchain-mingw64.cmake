# Cross-compiles for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix).
#
# The posix-thread compilers are named explicitly: the win32 thread model of GCC 12 has no
# std::mutex or std::thread, and the unsuffixed names are alternatives that may point at either
# model. Test programs run under wine when it is installed.
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BUFNET_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BUFNET_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BUFNET_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BUFNET_MINGW_TRIPLE}-windres)

# Look for programs on the build machine, for libraries and headers in the target's tree only.
set(CMAKE_FIND_ROOT_PATH /usr/${BUFNET_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(BUFNET_WINE NAMES wine wine64)
if(BUFNET_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BUFNET_WINE})
endif()
