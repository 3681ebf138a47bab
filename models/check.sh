#!/usr/bin/env bash
# Checks the futex lock's protocol (models/futexlock.pml, the model of
# basiclibrary/common/lock_futex.h) with the model checker spin, exhaustively: 2 threads taking
# the lock 3 times each, and 3 threads once each, the first thread recursively. Each run must end
# with no error (mutual exclusion holds, and no thread is left asleep). Then the doctored
# variants must each fail the same check: LOSE_WAKE (a woken thread takes the lock without setting
# the sleepers' flag again, so a later sleeper is never woken) and TWO_HOLDERS (a free word that a
# spinner saw is taken with a plain store, which lets a second holder in). Prints the states each
# run explores.
# Usage: models/check.sh
# Environment: BUFNET_BUILD_ROOT (the analysers are built in its models/ folder).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
root=${BUFNET_BUILD_ROOT:-$top/build}
"$top/scripts/check-deps.sh" spin gcc

work="$root/models"
mkdir -p "$work"
cp "$top/models/futexlock.pml" "$work/"
cd "$work"

# run NAME EXPECT DEFINES...: EXPECT is "pass" or "fail".
failed=0
run() {
  local name=$1 expect=$2
  shift 2
  rm -f pan pan.* ./*.trail
  spin "$@" -a futexlock.pml >/dev/null
  gcc -O2 -DSAFETY -DMEMLIM=1024 -o pan pan.c
  local out
  out=$(./pan -m100000 2>&1) || true
  local errors states
  errors=$(sed -n 's/.*errors: \([0-9]*\).*/\1/p' <<<"$out")
  states=$(awk '/states, stored/ { print $1 }' <<<"$out")
  if grep -q "reached -DMEMLIM bound\|max search depth too small" <<<"$out" || [ -z "$errors" ]; then
    echo "$name: the search did not complete" >&2
    echo "$out" >&2
    failed=1
    return
  fi
  local verdict
  if [ "$errors" = 0 ]; then verdict=pass; else verdict=fail; fi
  local what
  what=$(sed -n 's/^pan:1: \(.*\) (at depth.*/\1/p' <<<"$out" | head -1)
  printf '%-32s %10s states  %s%s\n' "$name" "$states" "$verdict" "${what:+ ($what)}"
  if [ "$verdict" != "$expect" ]; then
    echo "$name: expected to $expect the check" >&2
    failed=1
  fi
}

run "2 threads, 3 rounds" pass -DN=2 -DROUNDS=3
run "3 threads, 1 round" pass -DN=3 -DROUNDS=1
run "doctored LOSE_WAKE, 3 threads" fail -DN=3 -DROUNDS=1 -DLOSE_WAKE
run "doctored TWO_HOLDERS, 2 threads" fail -DN=2 -DROUNDS=3 -DTWO_HOLDERS
run "doctored TWO_HOLDERS, 3 threads" fail -DN=3 -DROUNDS=1 -DTWO_HOLDERS
[ "$failed" = 0 ] || exit 1
echo "models/check.sh: the lock's model holds and its doctored variants fail"
