#!/usr/bin/env bash
# Compares the binary interface of a build's libBufnet and libTolvaLib with the baseline checked in
# under abi/, and fails on any change that would break a caller built against the baseline.
#
# The interface is what libabigail's abidw reads from the libraries' debug information, limited to
# the exported functions and the types they reach (--exported-interfaces-only): the exports'
# signatures, the SONAME, and the layout of every type a caller shares with the library (the segment
# container and its entries; the host's record and log levels). Internal classes, the standard
# library's types and source locations are left out, so that neither internal changes nor another
# machine's paths or toolchain change the description.
#
# abidiff's exit status is a set of bits: 1 the tool failed, 2 it was misused, 4 the interface
# changed, 8 the change is one abidiff knows to be incompatible (a removed export, for example). Any
# of them fails the check. Bit 4 alone fails it too: it covers changes abidiff cannot judge by
# itself, such as a moved member of the segment container, and every type in the description is
# compiled by callers as well, so such a change breaks them. Added exports are left out of the
# comparison (--no-added-syms): they break no caller, and they are listed as a reminder to refresh
# the baseline.
#
# The baseline describes a RelWithDebInfo build made with GCC, and only such builds are compared:
# the sanitizer builds give the same description; a Debug build also exports instances of standard
# library templates, and clang spells some type names differently ("unsigned char *") and
# describes the types in other units.
#
# Beyond abidiff's verdict, the build's description must be the baseline byte for byte: a change
# that breaks no caller (an added export, a type newly reachable from the exports) fails the check
# too, as a baseline that is out of date, so that a stale baseline cannot hide what the interface
# has become. abidw writes the same description, byte for byte, for the same interface (it does so
# for the normal, sanitizer and checked builds alike), so an unchanged tree compares equal and
# --update on it leaves the baseline as it was.
#
# Usage: scripts/abi-check.sh [--update] [BUILD_DIR]
#   BUILD_DIR  a RelWithDebInfo build of this tree with GCC (default build/normal, made first if it
#              is missing; a BUILD_DIR that is given must already be such a build)
#   --update   writes the build's description over the baseline (the deliberate step, for a change
#              on purpose: commit it with the change, and raise the SOVERSION if the check failed
#              with a change that breaks callers)
# Exit status: 0 the build matches the baseline (or --update wrote it); 1 it differs, or a tool
# failed; 2 a bad argument or build folder.
# BUFNET_ABI_BASELINE names another folder to take the baseline from (for the script's own tests).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
usage="usage: scripts/abi-check.sh [--update] [BUILD_DIR]"
update=0
build=""
for arg in "$@"; do
  case "$arg" in
    --update) update=1 ;;
    -h | --help) echo "$usage"; exit 0 ;;
    -*) bufnet_refuse "unknown option: '$arg' (it takes --update and a build folder)" ;;
    "") bufnet_refuse "an empty build folder name: $(bufnet_words "$@")" ;;
    *)
      if [ -n "$build" ]; then
        bufnet_refuse "one build folder only: $(bufnet_words "$@")"
      fi
      build=$arg ;;
  esac
done
bufnet_check_environment
# A folder that is given must be a build of this tree already: the script neither makes one where
# it was told to look nor compares a build of something else.
if [ -n "$build" ]; then
  if [ ! -d "$build" ]; then
    bufnet_refuse "no such build folder: $build"
  fi
  home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
  if [ -z "$home" ] || [ "$(cd "$home" 2>/dev/null && pwd -P)" != "$(cd "$top" && pwd -P)" ]; then
    why="it has no CMakeCache.txt"
    [ -z "$home" ] || why="its CMakeCache.txt names the source tree $home"
    bufnet_refuse "not a build of $top: $build ($why)"
  fi
fi
made=0
if [ -z "$build" ]; then
  build=$root/normal
  [ -f "$build/CMakeCache.txt" ] || made=1
fi
baseline=${BUFNET_ABI_BASELINE:-$top/abi}
libs=(Bufnet TolvaLib)

if ! command -v abidw >/dev/null || ! command -v abidiff >/dev/null; then
  "$top/scripts/check-deps.sh" abigail-tools
fi

if [ "$made" = 1 ]; then
  echo "==== configuring $build ===="
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUFNET_WERROR=ON >/dev/null
fi
if [ ! -e "$build/bin/libBufnet.so" ] || [ ! -e "$build/bin/libTolvaLib.so" ]; then
  echo "==== building the libraries in $build ===="
  cmake --build "$build" -j "$jobs" --target Bufnet TolvaLib >/dev/null
fi

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER_ID "\(.*\)")$/\1/p' \
  "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n 1)
if [ "$build_type" != RelWithDebInfo ] || [ "$compiler" != GNU ]; then
  bufnet_refuse "$build is a ${build_type:-?} build with ${compiler:-?}; the baseline describes a RelWithDebInfo build with GCC"
fi

out=$build/abi
mkdir -p "$out"
for lib in "${libs[@]}"; do
  file=$(readlink -f "$build/bin/lib$lib.so")
  abidw --exported-interfaces-only --no-show-locs --no-comp-dir-path --no-corpus-path \
    --no-elf-needed --type-id-style hash --out-file "$out/lib$lib.abi.tmp" "$file"
  # Units are named by their source path: keep it relative to the repository.
  sed -e "s|path='$top/|path='|" "$out/lib$lib.abi.tmp" >"$out/lib$lib.abi"
  rm -f "$out/lib$lib.abi.tmp"
done

# Without debug information, or if the exports' unit stops completing the container's types, the
# description would lose the layout callers share, and the comparison would pass on a broken one.
for type in "CChildPairContainer&lt;unsigned char\*, int&gt;" "SEntry"; do
  if ! grep -q "<class-decl name='$type' size-in-bits=" "$out/libBufnet.abi"; then
    echo "abi-check: the description of libBufnet lacks the layout of $type" \
      "(a build without debug information?)" >&2
    exit 1
  fi
done

if [ "$update" = 1 ]; then
  mkdir -p "$baseline"
  for lib in "${libs[@]}"; do
    if cmp -s "$out/lib$lib.abi" "$baseline/lib$lib.abi"; then
      echo "lib$lib: the baseline matches the build already; left as it was"
      continue
    fi
    if [ -f "$baseline/lib$lib.abi" ]; then
      echo "==== lib$lib: changes against the old baseline ===="
      abidiff --no-default-suppression "$baseline/lib$lib.abi" "$out/lib$lib.abi" || true
      diff -u --label "old $baseline/lib$lib.abi" --label "new $baseline/lib$lib.abi" \
        "$baseline/lib$lib.abi" "$out/lib$lib.abi" || true
    fi
    cp "$out/lib$lib.abi" "$baseline/lib$lib.abi"
    echo "lib$lib: baseline written to $baseline/lib$lib.abi; commit it with the change"
  done
  exit 0
fi

failed=0
stale=0
for lib in "${libs[@]}"; do
  if [ ! -f "$baseline/lib$lib.abi" ]; then
    echo "abi-check: no baseline $baseline/lib$lib.abi (scripts/abi-check.sh --update writes it)" >&2
    exit 1
  fi
  if cmp -s "$baseline/lib$lib.abi" "$out/lib$lib.abi"; then
    echo "lib$lib: the same as the baseline"
    continue
  fi
  set +e
  report=$(abidiff --no-default-suppression --no-added-syms "$baseline/lib$lib.abi" \
    "$out/lib$lib.abi" 2>&1)
  status=$?
  set -e
  if [ $((status & 3)) -ne 0 ]; then
    echo "==== lib$lib: abidiff failed (status $status) ====" >&2
    echo "$report" >&2
    failed=1
  elif [ $((status & 12)) -ne 0 ]; then
    kind="changed"
    [ $((status & 8)) -eq 0 ] || kind="changed incompatibly"
    echo "==== lib$lib: the binary interface $kind (abidiff status $status) ====" >&2
    echo "$report" >&2
    failed=1
  else
    # Nothing that breaks a caller: additions, or types the description gained or lost without
    # changing any export. Either way the baseline no longer describes the build.
    echo "==== lib$lib: differs from the baseline, with no change that breaks a caller ====" >&2
    if ! added=$(abidiff --no-default-suppression "$baseline/lib$lib.abi" "$out/lib$lib.abi" 2>&1)
    then
      echo "additions that break no caller; the baseline lacks them:" >&2
      echo "$added" >&2
    fi
    diff -u --label "baseline $baseline/lib$lib.abi" --label "build $out/lib$lib.abi" \
      "$baseline/lib$lib.abi" "$out/lib$lib.abi" >&2 || true
    stale=1
  fi
done
if [ "$failed" = 1 ]; then
  echo "abi-check: FAILED. A deliberate change: raise the SOVERSION if it breaks callers, then" \
    "run scripts/abi-check.sh --update and commit abi/ with the change" >&2
  exit 1
fi
if [ "$stale" = 1 ]; then
  echo "abi-check: FAILED: the baseline is out of date (no caller breaks). Run" \
    "scripts/abi-check.sh --update and commit abi/ with the change that moved it" >&2
  exit 1
fi
