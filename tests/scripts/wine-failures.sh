#!/usr/bin/env bash
# scripts/wine-own-failures.awk on doctored ctest logs: it must count a failed test as Wine's own
# failure only when that test's own output holds one of Wine's messages, so that
# scripts/test-windows.sh reruns nothing else.
# Usage: tests/scripts/wine-failures.sh
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/common.sh"
failures=0

# run_case NAME WANT: the log comes on stdin; the count printed must be WANT.
run_case() {
  local name=$1 want=$2 got
  got=$(awk -f "$top/scripts/wine-own-failures.awk")
  if [ "$got" = "$want" ]; then
    echo "$name: ok ($got)"
  else
    echo "$name: FAILED: counted $got of Wine's own failures, expected $want" >&2
    failures=$((failures + 1))
  fi
}

run_case StartFailed 1 <<'LOG'
1/2 Testing: Lock.A
wine: failed to map the shared user data: c0000018
Test Failed.
2/2 Testing: Lock.B
Test Passed.
LOG
run_case LoaderAssertedAtExit 1 <<'LOG'
1/1 Testing: Reads.A
[  PASSED  ] 1 test.
Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion failed!
Test Failed.
LOG
run_case TheTestsOwnFailure 0 <<'LOG'
1/1 Testing: Reads.A
tests/test_reads.cpp:12: Failure
Test Failed.
LOG
run_case MessageInAnotherTestsOutput 0 <<'LOG'
1/2 Testing: Lock.A
wine: failed to map the shared user data: c0000018
Test Passed.
2/2 Testing: Lock.B
tests/test_lock.cpp:40: Failure
Test Failed.
LOG
run_case OneOfEachKind 1 <<'LOG'
1/2 Testing: Lock.A
wine: failed to map the shared user data: c0000018
Test Failed.
2/2 Testing: Lock.B
tests/test_lock.cpp:40: Failure
Test Failed.
LOG

[ "$failures" -eq 0 ]
