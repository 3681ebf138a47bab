#!/usr/bin/env bash
# Builds the fuzz target with clang (libFuzzer, address and undefined-behaviour sanitizers) in its
# own build folder and runs it for a bounded time, starting from the corpus in fuzz/corpus.
# New inputs go to the build folder, not into the repository; a crash is written there too
# (build/fuzz/artifacts/) and fails the run.
# Usage: scripts/fuzz.sh [seconds]   (default 60; BUFNET_BUILD_ROOT and BUFNET_JOBS as test.sh)
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
root=${BUFNET_BUILD_ROOT:-$top/build}
jobs=${BUFNET_JOBS:-$(nproc)}
seconds=${1:-60}
"$top/scripts/check-deps.sh" clang libclang-rt-dev

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
echo "==== fuzz build ===="
cmake -S "$top" -B "$root/fuzz" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUFNET_WERROR=ON -DBUILD_TESTING=OFF -DBUFNET_BUILD_EXAMPLES=OFF -DBUFNET_BUILD_FUZZERS=ON \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$root/fuzz" -j "$jobs" --target bufnet_fuzz_chains

echo "==== fuzzing for $seconds s ===="
mkdir -p "$root/fuzz/corpus" "$root/fuzz/artifacts"
# Short allocation stacks: the fuzzer allocates on every step, and a crash is replayed anyway.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:malloc_context_size=8
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
"$root/fuzz/bin/bufnet_fuzz_chains" -max_total_time="$seconds" -max_len=4096 -timeout=20 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$root/fuzz/artifacts/" \
  "$root/fuzz/corpus" "$top/fuzz/corpus"
echo "==== fuzzing found nothing ===="
