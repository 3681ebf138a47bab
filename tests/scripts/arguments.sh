#!/usr/bin/env bash
# Every script checks all of its arguments before it installs or builds anything: a bad argument
# ends it at once with status 2 and a message, and leaves its build root empty; --help prints the
# usage line and exits 0.
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
total=0

# expect STATUS MESSAGE SCRIPT ARGS...
expect() {
  local status=$1 message=$2 script=$3
  total=$((total + 1))
  shift 3
  local out
  out=$(BUFNET_BUILD_ROOT="$root" timeout 20 bash "$top/scripts/$script" "$@" 2>&1 </dev/null)
  local got=$?
  local built
  built=$(ls -A "$root")
  if [ "$got" -ne "$status" ] || [[ "$out" != *"$message"* ]] || [ -n "$built" ]; then
    echo "FAIL: scripts/$script $*: status $got (want $status), output: $out${built:+, built: $built}"
    failures=$((failures + 1))
    rm -rf "${root:?}"/*
  else
    echo "ok: scripts/$script $*"
  fi
}

expect 2 "unknown configuration: bogus" test.sh normal bogus
expect 2 "unknown configuration: --fast" test.sh --fast
expect 0 "usage: scripts/test.sh" test.sh --help
expect 2 "not a time in seconds: abc" fuzz.sh abc
expect 2 "not a time in seconds: 0" fuzz.sh 0
expect 2 "not a time in seconds: 10 20" fuzz.sh 10 20
expect 2 "not a time in seconds: -5" fuzz.sh -5
expect 2 "not a time in seconds: 5x" fuzz.sh 5x
expect 0 "usage: scripts/fuzz.sh" fuzz.sh --help
expect 2 "takes no arguments: extra" demo.sh extra
expect 0 "usage: scripts/demo.sh" demo.sh --help
expect 2 "not an option or a number of repetitions: fast" bench.sh fast
expect 2 "not an option or a number of repetitions: 0" bench.sh 0
expect 2 "do not go together: --native" bench.sh --native
expect 2 "do not go together: --smoke --instructions" bench.sh --smoke --instructions
expect 0 "usage: scripts/bench.sh" bench.sh --help
expect 2 "unknown argument: linux" repro-check.sh linux
expect 2 "unknown argument: windows extra" repro-check.sh windows extra
expect 0 "usage: scripts/repro-check.sh" repro-check.sh --help
expect 2 "unknown option: --force" abi-check.sh --force
expect 2 "one build folder only: a b" abi-check.sh a b
expect 0 "usage: scripts/abi-check.sh" abi-check.sh --help
expect 2 "takes no arguments: extra" test-windows.sh extra
expect 0 "usage: scripts/test-windows.sh" test-windows.sh --help

echo "$((total - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
