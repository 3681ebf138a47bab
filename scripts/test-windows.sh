#!/usr/bin/env bash
# Cross-builds Bufnet.dll, TolvaLib.dll (each with its PDB) and the tests for 64-bit Windows with
# clang for the MinGW-w64 target and lld (cmake/toolchains/mingw64.cmake), and runs every test
# (death tests included) under Wine, with no display. Any failing test fails the run.
# The build also gives Bufnet.lib (the import library for Microsoft's linker), and, with clang's
# Microsoft target, lld-link and llvm-dlltool, a Microsoft-ABI TolvaLib.dll and a Microsoft-ABI
# caller that the tests link against the installed Bufnet.lib and run under Wine.
# The WindowsBinaries checks (symbols, version) run again on a Release and a MinSizeRel build of
# the two DLLs (build/windows-release, build/windows-minsizerel).
# Last, scripts/repro-check.sh builds libBufnet.so.1, Bufnet.dll and their PDBs twice in two
# folders and checks that they are byte-identical.
# Installs the cross compiler, Wine, clang (clang-cl too), lld and the LLVM tools when run as root
# on a machine that lacks them.
# Build folder: build/windows (override the root with BUFNET_BUILD_ROOT); the Wine prefix lives
# inside it and is deleted afterwards.
# Usage: scripts/test-windows.sh   (BUFNET_BUILD_ROOT and BUFNET_JOBS as test.sh)
set -euo pipefail
usage="usage: scripts/test-windows.sh   (no arguments)"
case "${1:-}" in
  "") ;;
  -h | --help) echo "$usage"; exit 0 ;;
  *) echo "scripts/test-windows.sh takes no arguments: $*" >&2; echo "$usage" >&2; exit 2 ;;
esac

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
root=${BUFNET_BUILD_ROOT:-$top/build}
jobs=${BUFNET_JOBS:-$(nproc)}
build=$root/windows
# clang-tools: clang-cl, for the MSVC caller built with cl's options and with CMake.
"$top/scripts/check-deps.sh" g++-mingw-w64-x86-64-posix wine wine64 googletest clang clang-tools \
  lld llvm pkg-config

echo "==== windows build ===="
# CMake keeps the compiler a build folder was first configured with; a folder from the time the
# Windows build used GCC is made anew, so that the DLL tested is the one that ships.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang' "$build/CMakeCache.txt"; then
  echo "the build folder $build was made with another compiler: making it anew"
  rm -rf "$build"
fi
cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUFNET_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

# A fresh prefix of our own, so that no earlier state or other user's Wine is involved.
export WINEPREFIX=$build/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all,err+module  # quiet, but say when a DLL cannot be loaded
export WINEDLLOVERRIDES=winedbg.exe=d  # a crashing test ends, instead of waiting in a debugger
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# Start the server and boot the prefix once, detached from our output: otherwise Wine's background
# processes inherit ctest's pipes, hold them open, and every test takes seconds to finish.
echo "==== windows prefix ===="
wineserver -p </dev/null >/dev/null 2>&1
wineboot --init </dev/null >/dev/null 2>&1

echo "==== windows tests (wine) ===="
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600
echo "==== windows tests passed ===="

# The PDBs hold functions, parameters, locals and line tables in every build type: the
# WindowsBinaries checks again on a Release and a MinSizeRel build. Each of these folders builds
# only the two DLLs and those checks, with the default build's MinGW sysroot, in the same prefix.
for type in Release MinSizeRel; do
  echo "==== windows binaries: $type build ===="
  sub=$root/windows-$(echo "$type" | tr '[:upper:]' '[:lower:]')
  cmake -S "$top" -B "$sub" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/mingw64.cmake" \
    -DCMAKE_BUILD_TYPE="$type" -DBUFNET_WERROR=ON -DBUFNET_BUILD_EXAMPLES=OFF \
    -DBUFNET_MINGW_SYSROOT="$build/mingw-sysroot" >/dev/null
  cmake --build "$sub" -j "$jobs" --target Bufnet TolvaLib bufnet_windows_binaries_tests
  ctest --test-dir "$sub" -j "$jobs" -R '^WindowsBinaries[.]' --output-on-failure --timeout 600 \
    --no-tests=error
done
echo "==== windows binaries passed in every build type ===="

# Two more builds of the two libraries, native and Windows, from two copies of the tree: the
# binaries must be byte-identical.
"$top/scripts/repro-check.sh" windows
