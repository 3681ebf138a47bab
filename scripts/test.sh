#!/usr/bin/env bash
# Builds the library and its tests seven ways, and runs every test in the first four, and the
# library's own test programs in the fifth and the seventh:
#   normal    - RelWithDebInfo
#   asan      - address and undefined-behaviour sanitizers (any report fails the run)
#   tsan      - thread sanitizer (any report fails the run)
#   checked   - the checked build (-DBUFNET_CHECKED_HANDLES=ON) under the address and
#               undefined-behaviour sanitizers; the examples are not built
#   checked-tsan - the checked build under the thread sanitizer: the library and the three
#               programs that test its behaviour only (the tests labelled "library"), since the
#               rest (scripts, install, headers) does not depend on the build's sanitizer
#   threadsafety - the library and its tests built with clang and -Wthread-safety, warnings as
#               errors, default and checked handles: the compiler checks that what a lock guards
#               is touched only under it. Building is the check; its tests are not run. Before
#               the build, a doctored file (tests/threadsafety/) written against the analysis must
#               fail to compile with the flags the build gives the library's sources, and so must
#               a copy of the library with a chain's length widened to 64 bits, at each place that
#               narrows it (tests/checks/check_narrowing.cmake).
#   std-lock  - RelWithDebInfo with the portable lock port (-DBUFNET_LOCK_PORT=std): the library
#               and the programs that test its behaviour (the tests labelled "library")
# Warnings fail the build. Build folders live under build/ (override with BUFNET_BUILD_ROOT).
# Usage: scripts/test.sh [normal|asan|tsan|checked|checked-tsan|threadsafety|std-lock ...]
#        (default: all seven)
# Environment: BUFNET_JOBS (parallel jobs, default: the number of cores), BUFNET_BUILD_ROOT.
set -euo pipefail

usage="usage: scripts/test.sh [normal|asan|tsan|checked|checked-tsan|threadsafety|std-lock ...]   (default: all seven)"
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(normal asan tsan checked checked-tsan threadsafety std-lock)
# Every argument, and the environment, is checked before anything is built.
for config in "${configs[@]}"; do
  case "$config" in
    normal | asan | tsan | checked | checked-tsan | threadsafety | std-lock) ;;
    -h | --help) echo "$usage"; exit 0 ;;
    *) bufnet_refuse "unknown configuration: '$config' (it takes the configurations below)" ;;
  esac
done
bufnet_check_environment

"$top/scripts/check-deps.sh" abigail-tools clang pkg-config  # abidiff, clang (headers, threadsafety), pkg-config

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

asan_flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
for config in "${configs[@]}"; do
  if [ "$config" = threadsafety ]; then
    # The same sources with both handle policies; the examples hold no lock of their own.
    for handles in OFF ON; do
      echo "==== threadsafety build (checked handles: $handles) ===="
      cmake -S "$top" -B "$root/threadsafety-$handles" -DCMAKE_BUILD_TYPE=Debug -DBUFNET_WERROR=ON \
        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="-Wthread-safety" \
        -DBUFNET_CHECKED_HANDLES="$handles" -DBUFNET_BUILD_EXAMPLES=OFF \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
      # The analysis runs: a guarded member written without its lock fails this build's flags.
      cmake -DBUILD_DIR="$root/threadsafety-$handles" -DSOURCE_DIR="$top" \
        -P "$top/tests/checks/check_thread_safety.cmake"
      # Narrowing is an error: a chain's length widened on a copy fails where it would narrow.
      cmake -DBUILD_DIR="$root/threadsafety-$handles" -DSOURCE_DIR="$top" \
        -P "$top/tests/checks/check_narrowing.cmake"
      cmake --build "$root/threadsafety-$handles" -j "$jobs"
    done
    continue
  fi
  options=()
  targets=()
  labels=()
  case "$config" in
    normal) flags="" ;;
    asan) flags="$asan_flags" ;;
    tsan) flags="-fsanitize=thread" ;;
    checked) flags="$asan_flags"; options=(-DBUFNET_CHECKED_HANDLES=ON -DBUFNET_BUILD_EXAMPLES=OFF) ;;
    checked-tsan)
      flags="-fsanitize=thread"
      options=(-DBUFNET_CHECKED_HANDLES=ON -DBUFNET_BUILD_EXAMPLES=OFF)
      targets=(--target bufnet_tests bufnet_internal_tests bufnet_checked_exit_tests)
      labels=(-L library)
      ;;
    std-lock)
      flags=""
      options=(-DBUFNET_LOCK_PORT=std -DBUFNET_BUILD_EXAMPLES=OFF)
      targets=(--target bufnet_tests bufnet_internal_tests)
      labels=(-L library)
      ;;
  esac
  echo "==== $config build ===="
  cmake -S "$top" -B "$root/$config" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUFNET_WERROR=ON \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DCMAKE_SHARED_LINKER_FLAGS="$flags" "${options[@]}" >/dev/null
  cmake --build "$root/$config" -j "$jobs" "${targets[@]}"
  echo "==== $config tests ===="
  ctest --test-dir "$root/$config" -j "$jobs" --output-on-failure --timeout 600 "${labels[@]}"
done
echo "==== all test runs passed: ${configs[*]} ===="
