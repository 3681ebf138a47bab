#!/usr/bin/env bash
# scripts/repro-check.sh on two doctored projects that it builds twice, as it builds this one, so
# that it compares two builds made apart and not one build with itself:
#   Identical  paths mapped out of the debug information (-ffile-prefix-map): the two copies'
#              libraries are byte-identical                                       passes
#   Differ     the same project without the mapping: each library holds the path
#              of its own copy                                                    fails: DIFFERENT
# Each project is a copy of the script beside two small shared libraries with the names the
# script compares (libBufnet.so.1, libTolvaLib.so.1), in a git tree of its own. Native only.
# Usage: tests/scripts/repro-cases.sh
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/common.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/bufnet_repro_cases.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$top/tests/scripts/verdict.sh"
total=0

# run_case NAME STATUS TEXT [COMPILE OPTION]: the script's exit status on that project must be
# STATUS and its output must hold TEXT.
run_case() {
  local name=$1 want_status=$2 want_text=$3 option=${4:-}
  local project=$work/$name
  total=$((total + 1))
  mkdir -p "$project/scripts"
  cp "$top/scripts/repro-check.sh" "$project/scripts/"
  cp -r "$top/scripts/lib" "$project/scripts/"
  echo 'int ReproCaseValue() { return 42; }' >"$project/library.cpp"
  cat >"$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(ReproCase CXX)
set(listUnused \${BUFNET_WERROR} \${BUILD_TESTING} \${BUFNET_BUILD_EXAMPLES})  # the script's options
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY \${CMAKE_BINARY_DIR}/bin)
add_compile_options($option)
foreach(strName Bufnet TolvaLib)
  add_library(\${strName} SHARED library.cpp)
  set_target_properties(\${strName} PROPERTIES VERSION 1 SOVERSION 1)
endforeach()
CMAKE
  git -C "$project" init -q && git -C "$project" add -A
  local status=0 output
  output=$(BUFNET_BUILD_ROOT="$project/build" BUFNET_JOBS=1 \
    bash "$project/scripts/repro-check.sh" native 2>&1) || status=$?
  verdict "$name" "$want_status" "$want_text" "$status" "$output"
}

# The build folder lies inside each copy, so mapping the copy's root covers both.
run_case Identical 0 "==== reproducible: identical ====" '-ffile-prefix-map=${CMAKE_SOURCE_DIR}/='
run_case Differ 1 "DIFFERENT" ""

echo "$((total - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
