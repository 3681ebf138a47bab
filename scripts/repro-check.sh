#!/usr/bin/env bash
# Builds the library twice from two copies of the source tree in folders of different names and
# depths, each with its build folder inside, and checks that the binaries are byte-identical:
# libBufnet.so.1 and libTolvaLib.so.1 of the native build, and (when the MinGW cross toolchain is
# installed, or with "windows" as the first argument; never with "native") Bufnet.dll, Bufnet.pdb,
# TolvaLib.dll, TolvaLib.pdb, checked/Bufnet.dll and checked/Bufnet.pdb of the Windows build. Only
# the shipped libraries are built, to keep it quick. Prints each file's SHA-256 from both builds;
# any difference fails the run.
# Scratch folder: $BUFNET_BUILD_ROOT/repro (default build/repro), deleted afterwards unless
# BUFNET_REPRO_KEEP is set. Build type: $BUFNET_REPRO_BUILD_TYPE (default RelWithDebInfo; every
# build type gives PDBs with symbols, and each must be reproducible).
# Usage: scripts/repro-check.sh [auto|windows|native]   (default auto)
set -euo pipefail

usage="usage: scripts/repro-check.sh [auto|windows|native]   (default auto)"
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
want_windows=${1-auto}
case "$want_windows" in
  auto | windows | native) ;;
  -h | --help) echo "$usage"; exit 0 ;;
  *) bufnet_refuse "unknown argument: $(bufnet_words "$@") (it takes one of auto, windows, native)" ;;
esac
if [ $# -gt 1 ]; then
  bufnet_refuse "unknown argument: $(bufnet_words "$@") (it takes one of auto, windows, native)"
fi
bufnet_check_environment
work=$root/repro
build_type=${BUFNET_REPRO_BUILD_TYPE-RelWithDebInfo}
case "$build_type" in
  Debug | Release | RelWithDebInfo | MinSizeRel) ;;
  *) bufnet_refuse "BUFNET_REPRO_BUILD_TYPE='$build_type' is not a build type (it takes Debug, Release, RelWithDebInfo or MinSizeRel)" ;;
esac

rm -rf "$work"
mkdir -p "$work"
[ -n "${BUFNET_REPRO_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

# The working tree's tracked files, as a fresh clone of this state would have them.
copies=("$work/a" "$work/second/copy-b")
for copy in "${copies[@]}"; do
  mkdir -p "$copy"
  (cd "$top" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$copy"
done

failed=0
compare() {  # compare <build subfolder> <file>...
  local sub=$1
  shift
  for file in "$@"; do
    local a b
    a=$(sha256sum <"${copies[0]}/$sub/$file" | cut -d' ' -f1)
    b=$(sha256sum <"${copies[1]}/$sub/$file" | cut -d' ' -f1)
    if [ "$a" = "$b" ]; then
      echo "same      $a  $file"
    else
      echo "DIFFERENT $a  $file (first build)"
      echo "          $b  $file (second build)"
      failed=1
    fi
  done
}

echo "==== reproducible: native $build_type build, twice ===="
for copy in "${copies[@]}"; do
  cmake -S "$copy" -B "$copy/build/native" -DCMAKE_BUILD_TYPE="$build_type" -DBUFNET_WERROR=ON \
    -DBUILD_TESTING=OFF -DBUFNET_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$copy/build/native" -j "$jobs" --target Bufnet TolvaLib >/dev/null
done
compare build/native/bin libBufnet.so.1 libTolvaLib.so.1

if [ "$want_windows" = windows ] || { [ "$want_windows" = auto ] &&
    command -v x86_64-w64-mingw32-dlltool >/dev/null && command -v clang++ >/dev/null; }; then
  echo "==== reproducible: windows $build_type build, twice ===="
  for copy in "${copies[@]}"; do
    cmake -S "$copy" -B "$copy/build/windows" -DCMAKE_TOOLCHAIN_FILE="$copy/cmake/toolchains/mingw64.cmake" \
      -DCMAKE_BUILD_TYPE="$build_type" -DBUFNET_WERROR=ON -DBUILD_TESTING=OFF \
      -DBUFNET_BUILD_EXAMPLES=OFF >/dev/null
    cmake --build "$copy/build/windows" -j "$jobs" --target Bufnet TolvaLib BufnetChecked >/dev/null
  done
  compare build/windows/bin Bufnet.dll Bufnet.pdb TolvaLib.dll TolvaLib.pdb checked/Bufnet.dll \
    checked/Bufnet.pdb
fi

if [ "$failed" -ne 0 ]; then
  echo "==== reproducible: the two builds differ ====" >&2
  exit 1
fi
echo "==== reproducible: identical ===="
