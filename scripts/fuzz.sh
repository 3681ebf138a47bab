#!/usr/bin/env bash
# Builds the fuzz target with clang (libFuzzer, address and undefined-behaviour sanitizers) in its
# own build folder and runs it for a bounded time, starting from the corpus in fuzz/corpus.
# New inputs go to the build folder, not into the repository; a crash is written there too
# (build/fuzz/artifacts/) and fails the run.
# Usage: scripts/fuzz.sh [seconds]   (default 60; BUFNET_BUILD_ROOT and BUFNET_JOBS as test.sh)
# Stopped from outside (SIGINT, SIGTERM, SIGHUP), it stops the fuzzer too: SIGTERM, and SIGKILL
# if the fuzzer still runs 5 s later.
# Environment: BUFNET_FUZZER, a program to run in the fuzzer's place with the fuzzer's arguments
# (nothing is then installed or built): for testing how this script runs and stops a fuzzer.
set -euo pipefail

usage="usage: scripts/fuzz.sh [seconds]   (a whole number of seconds, default 60)"
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
case "${1:-}" in
  -h | --help) echo "$usage"; exit 0 ;;
esac
seconds=${1-60}
if [ $# -gt 1 ] || ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  bufnet_refuse "not a time in seconds: $(bufnet_words "$@") (it takes one whole number from 1)"
fi
bufnet_check_environment
fuzzer_program=${BUFNET_FUZZER:-$root/fuzz/bin/bufnet_fuzz_chains}
if [ -z "${BUFNET_FUZZER:-}" ]; then
  "$top/scripts/check-deps.sh" clang libclang-rt-dev

  flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  echo "==== fuzz build ===="
  cmake -S "$top" -B "$root/fuzz" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUFNET_WERROR=ON -DBUILD_TESTING=OFF -DBUFNET_BUILD_EXAMPLES=OFF -DBUFNET_BUILD_FUZZERS=ON \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  cmake --build "$root/fuzz" -j "$jobs" --target bufnet_fuzz_chains
fi

echo "==== fuzzing for $seconds s ===="
mkdir -p "$root/fuzz/corpus" "$root/fuzz/artifacts"
# Short allocation stacks: the fuzzer allocates on every step, and a crash is replayed anyway.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:malloc_context_size=8
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The fuzzer runs as a child that this script waits for, so that a signal to the script reaches
# the trap at once and the trap can end the fuzzer before the script goes.
"$fuzzer_program" -max_total_time="$seconds" -max_len=4096 -timeout=20 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$root/fuzz/artifacts/" \
  "$root/fuzz/corpus" "$top/fuzz/corpus" &
fuzzer=$!
# libFuzzer ends on SIGTERM, but its exit can hang when the signal lands inside a run of the
# target; after 5 s the fuzzer is killed.
stop() {
  kill -TERM "$fuzzer" 2>/dev/null || true
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "$fuzzer" 2>/dev/null || break
    sleep 0.5
  done
  kill -KILL "$fuzzer" 2>/dev/null || true
  wait "$fuzzer" 2>/dev/null || true
  exit "$1"
}
trap 'stop 130' INT
trap 'stop 143' TERM
trap 'stop 129' HUP
wait "$fuzzer"
trap - INT TERM HUP
echo "==== fuzzing found nothing ===="
