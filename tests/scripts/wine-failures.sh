#!/usr/bin/env bash
# scripts/wine-own-failures.awk on doctored ctest logs: it must count a failed test as Wine's own
# failure only when that test's own output holds one of Wine's messages, and decide to run the
# failed tests again (exit 0) only when every failed test is such a one, so that
# scripts/test-windows.sh reruns nothing else.
# Usage: tests/scripts/wine-failures.sh
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/common.sh"
failures=0
work=$(mktemp -d "${TMPDIR:-/tmp}/bufnet_wine_cases.XXXXXX")
trap 'rm -rf "$work"' EXIT

# run_case NAME FAILED WANT_COUNTS WANT_STATUS: FAILED is ctest's list of failed tests
# (LastTestsFailed.log, "NUMBER:NAME" lines), the log (LastTest.log) comes on stdin; the awk must
# print WANT_COUNTS ("W F") and exit with WANT_STATUS (0: run them again).
run_case() {
  local name=$1 want=$3 want_status=$4 got status=0
  printf '%s' "$2" >"$work/failed.log"
  cat >"$work/test.log"
  got=$(awk -f "$top/scripts/wine-own-failures.awk" "$work/failed.log" "$work/test.log") ||
    status=$?
  if [ "$got" = "$want" ] && [ "$status" -eq "$want_status" ]; then
    echo "$name: ok ($got, status $status)"
  else
    echo "$name: FAILED: printed '$got', status $status; expected '$want', status" \
      "$want_status" >&2
    failures=$((failures + 1))
  fi
}

run_case StartFailed $'1:Lock.A\n' "1 1" 0 <<'LOG'
1/2 Testing: Lock.A
wine: failed to map the shared user data: c0000018
Test Failed.
2/2 Testing: Lock.B
Test Passed.
LOG
run_case LoaderAssertedAtExit $'1:Reads.A\n' "1 1" 0 <<'LOG'
1/1 Testing: Reads.A
[  PASSED  ] 1 test.
Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion failed!
Test Failed.
LOG
run_case EveryFailedTestInWine $'1:Lock.A\n2:Reads.B\n' "2 2" 0 <<'LOG'
1/2 Testing: Lock.A
wine: failed to map the shared user data: c0000018
Test Failed.
2/2 Testing: Reads.B
Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion failed!
Test Failed.
LOG
run_case TheTestsOwnFailure $'1:Reads.A\n' "0 1" 1 <<'LOG'
1/1 Testing: Reads.A
tests/test_reads.cpp:12: Failure
Test Failed.
LOG
run_case MessageInAnotherTestsOutput $'2:Lock.B\n' "0 1" 1 <<'LOG'
1/2 Testing: Lock.A
wine: failed to map the shared user data: c0000018
Test Passed.
2/2 Testing: Lock.B
tests/test_lock.cpp:40: Failure
Test Failed.
LOG
# Only some of the failed tests show Wine's own failure: nothing runs again.
one_of_each='1/2 Testing: Lock.A
wine: failed to map the shared user data: c0000018
Test Failed.
2/2 Testing: Lock.B
tests/test_lock.cpp:40: Failure
Test Failed.'
run_case OneOfEachKind $'1:Lock.A\n2:Lock.B\n' "1 2" 1 <<<"$one_of_each"
run_case TwoOfThree $'1:Lock.A\n2:Lock.B\n3:Reads.C\n' "2 3" 1 <<'LOG'
1/3 Testing: Lock.A
wine: failed to map the shared user data: c0000018
Test Failed.
2/3 Testing: Lock.B
Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion failed!
Test Failed.
3/3 Testing: Reads.C
tests/test_reads.cpp:12: Failure
Test Failed.
LOG
# A failed test whose output the log lacks (it did not finish) is not Wine's own failure.
run_case FailedTestMissingFromTheLog $'1:Lock.A\n2:Lock.B\n' "1 2" 1 <<'LOG'
1/2 Testing: Lock.A
wine: failed to map the shared user data: c0000018
Test Failed.
LOG
# Wine's message under a test that is not in the failed list counts for none of the failed ones.
run_case WineTestNotInTheFailedList $'2:Lock.B\n' "0 1" 1 <<<"$one_of_each"
run_case NothingFailed "" "0 0" 1 <<'LOG'
1/1 Testing: Lock.A
Test Passed.
LOG

[ "$failures" -eq 0 ]
