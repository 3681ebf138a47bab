#!/usr/bin/env bash
# Cross-builds Bufnet.dll, TolvaLib.dll (each with its PDB) and the tests for 64-bit Windows with
# clang for the MinGW-w64 target and lld (cmake/toolchains/mingw64.cmake), and runs every test
# (death tests included) under Wine, with no display. Any failing test fails the run.
# The build also gives Bufnet.lib (the import library for Microsoft's linker), and, with clang's
# Microsoft target, lld-link and llvm-dlltool, a Microsoft-ABI TolvaLib.dll and a Microsoft-ABI
# caller that the tests link against the installed Bufnet.lib and run under Wine.
# The WindowsBinaries checks (symbols, version) run again on a Release and a MinSizeRel build of
# the two DLLs (build/windows-release, build/windows-minsizerel), and a Debug build
# (build/windows-debug) builds with every test and runs them under Wine.
# Last, scripts/repro-check.sh builds libBufnet.so.1, Bufnet.dll and their PDBs twice in two
# folders and checks that they are byte-identical.
# Installs the cross compiler, Wine, clang (clang-cl too), lld and the LLVM tools when run as root
# on a machine that lacks them.
# Build folder: build/windows (override the root with BUFNET_BUILD_ROOT); the Wine prefix lives
# inside it and is deleted afterwards. When a test fails, what names the failure is kept first in
# build/windows-failures/<time>/ and the folder is printed: ctest's log with every test's output,
# the list of failed tests, the order in which the tests started, the Wine prefix's registry and
# logs with the Wine processes still running, and the machine and its load. Wine runs without
# address-space randomization where the system allows it (see below), and a failed run whose only
# failures are Wine's own (a program it could not start, its loader asserting at exit) runs those
# tests once more.
# Usage: scripts/test-windows.sh   (BUFNET_BUILD_ROOT and BUFNET_JOBS as test.sh)
set -euo pipefail
usage="usage: scripts/test-windows.sh   (no arguments)"
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
if [ $# -gt 0 ]; then
  case "$1" in
    -h | --help) echo "$usage"; exit 0 ;;
    *) bufnet_refuse "takes no arguments: $(bufnet_words "$@")" ;;
  esac
fi
bufnet_check_environment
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
# Quiet, but every error of Wine's own is printed with the test's output: a DLL that cannot be
# loaded, a program that Wine could not start.
export WINEDEBUG=-all,err+all
export WINEDLLOVERRIDES=winedbg.exe=d  # a crashing test ends, instead of waiting in a debugger
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# Wine runs without address-space randomization where the system allows it. Debian's Wine has no
# preloader: its loader is linked at the fixed address 0x7d000000, and Linux starts a program's
# heap at a random place behind it (here anywhere in the 1 GiB after it). In about one start in
# five thousand the heap then covers 0x7ffe0000, where Wine maps the page that it shares with
# every process, and the program ends before it runs, with exit status 1 and only
# "failed to map the shared user data: c0000018" (err:virtual): a test failed with no output of
# its own. Without randomization the heap always starts right behind the loader, 48 MiB below that
# page. Every Wine process below inherits this from the server, wineboot and ctest.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  no_aslr=(setarch "$(uname -m)" -R)
else
  echo "warning: setarch -R is not allowed here, so Wine runs with address-space randomization" \
    "and about one program start in five thousand fails (see scripts/test-windows.sh)" >&2
fi

# Start the server and boot the prefix once, detached from our output: otherwise Wine's background
# processes inherit ctest's pipes, hold them open, and every test takes seconds to finish.
echo "==== windows prefix ===="
mkdir -p "$build/Testing"
wineboot_log=$build/Testing/windows-wineboot.log
${no_aslr[@]+"${no_aslr[@]}"} wineserver -p </dev/null >/dev/null 2>&1
${no_aslr[@]+"${no_aslr[@]}"} wineboot --init </dev/null >"$wineboot_log" 2>&1

# Keeps the evidence of a failed run of the tests of $tests_dir in $root/windows-failures/<time>/
# before the prefix goes.
keep_failure() {  # keep_failure <ctest's exit status> [suffix of the folder's name]
  local status=$1 keep
  keep=$root/windows-failures/$(date -u +%Y%m%dT%H%M%SZ)${2:-}
  mkdir -p "$keep"
  cp "$tests_dir"/Testing/Temporary/LastTest*.log "$tests_dir"/Testing/Temporary/CTestCostData.txt \
    "$keep"/ 2>/dev/null || true
  cp "$ctest_log" "$keep"/ctest-output.log 2>/dev/null || true
  cp "$wineboot_log" "$keep"/wineboot.log 2>/dev/null || true
  # Wine's own errors, which say when a program could not be started or a DLL not loaded, and
  # the Linux loader's inside Wine.
  grep -hE '(^|:)err:|^Inconsistency detected by ld\.so' "$tests_dir"/Testing/Temporary/LastTest.log \
    "$wineboot_log" 2>/dev/null | sort | uniq -c >"$keep"/wine-errors.txt || true
  # The order in which ctest started the tests (the only order that changes between runs: every
  # seeded test names its seed, and GoogleTest runs each program's tests unshuffled).
  grep -E '^ +Start +[0-9]+:' "$ctest_log" >"$keep"/start-order.txt 2>/dev/null || true
  {
    echo "exit status of ctest: $status"
    echo "commit: $(git -C "$top" rev-parse HEAD 2>/dev/null || echo unknown)"
    echo "date: $(date -u)"
    echo "jobs: $jobs, processors: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "wine: $(wine --version 2>/dev/null)"
    echo "ctest: $(ctest --version | head -n 1)"
    env | grep -E '^(GTEST_|BUFNET_|TOLVALIB_|WINE)' | sort || true
    echo "---- Wine processes still running"
    ps -eo pid,etimes,stat,args | grep -Ei 'wine|\.exe' | grep -v grep || true
  } >"$keep"/machine.txt
  # The prefix's registry, its own logs and what each test left in its folders, without the
  # Windows system files that every prefix has.
  tar -czf "$keep"/wineprefix-state.tar.gz -C "$WINEPREFIX" --exclude='./drive_c/windows' \
    --exclude='./dosdevices' . 2>/dev/null || true
  echo "==== windows tests FAILED (ctest exit status $status): kept in $keep ====" >&2
  ls -l "$keep" >&2
  if [ -s "$keep"/wine-errors.txt ]; then
    echo "Wine's own errors in this run (count, message):" >&2
    cat "$keep"/wine-errors.txt >&2
  fi
}

# Runs every test of a build folder under Wine. Two failures of Wine's own, each about one program
# in several thousand, are not the test's: a program that Wine could not start (with
# randomization, see above), and glibc's loader inside Wine asserting as the process ends
# ("Inconsistency detected by ld.so: dl-fini.c", after the Windows program had finished and
# passed). When every failed test shows one of them, those tests run once more
# (scripts/wine-own-failures.awk decides). Any other failure ends the script.
run_wine_tests() {  # run_wine_tests <build folder> <suffix of a failure folder's name>
  tests_dir=$1
  ctest_log=$tests_dir/Testing/windows-ctest-output.log
  local status=0 counts
  ${no_aslr[@]+"${no_aslr[@]}"} ctest --test-dir "$tests_dir" -j "$jobs" --output-on-failure \
    --timeout 600 --no-tests=error --output-log "$ctest_log" || status=$?
  [ "$status" -ne 0 ] || return 0
  keep_failure "$status" "$2"
  if counts=$(awk -f "$top/scripts/wine-own-failures.awk" \
    "$tests_dir/Testing/Temporary/LastTestsFailed.log" "$tests_dir/Testing/Temporary/LastTest.log" \
    2>/dev/null); then
    echo "==== ${counts#* } test(s) that failed in Wine itself: running them again ===="
    status=0
    ${no_aslr[@]+"${no_aslr[@]}"} ctest --test-dir "$tests_dir" --rerun-failed --output-on-failure \
      --timeout 600 --output-log "$ctest_log" || status=$?
    [ "$status" -eq 0 ] || keep_failure "$status" "$2-rerun"
  fi
  [ "$status" -eq 0 ] || exit "$status"
}

echo "==== windows tests (wine) ===="
run_wine_tests "$build" ""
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

# The Debug build, the default configuration of Visual Studio and of CMake: it builds with its
# tests, and every test passes under Wine in the same prefix (WindowsPackage.* and MsvcAbi.Package
# run cpack on it).
echo "==== windows Debug build and tests ===="
debug=$root/windows-debug
cmake -S "$top" -B "$debug" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=Debug -DBUFNET_WERROR=ON -DBUFNET_MINGW_SYSROOT="$build/mingw-sysroot" \
  >/dev/null
cmake --build "$debug" -j "$jobs"
run_wine_tests "$debug" -debug
echo "==== windows Debug tests passed ===="

# Two more builds of the two libraries, native and Windows, from two copies of the tree: the
# binaries must be byte-identical.
"$top/scripts/repro-check.sh" windows
