#!/usr/bin/env bash
# The stand-in host takes its log level from TOLVALIB_LOG_LEVEL: a whole number in the range of int
# is the level; any other value is said exactly once on stderr, naming the value, and the level
# stays at 20000, where the manager's registration is printed. Run on the demo, which logs and
# registers through the stand-in.
# Usage: tests/scripts/host-log-level.sh PATH_TO_bufnet_demo
set -uo pipefail
program=$1
failures=0
total=0
note="is not a whole number from -2147483648 to 2147483647: ignored, the log level is 20000"

# expect VALUE NOTES REGISTRATION: with TOLVALIB_LOG_LEVEL=VALUE the demo must succeed, print the
# note NOTES times (0 or 1) and the registration line REGISTRATION times.
expect() {
  local value=$1 want_notes=$2 want_registration=$3
  total=$((total + 1))
  local out got notes registration
  out=$(TOLVALIB_LOG_LEVEL=$value "$program" 2>&1 >/dev/null)
  got=$?
  notes=$(grep -cF "[tolva host] TOLVALIB_LOG_LEVEL=\"$value\" $note" <<<"$out")
  registration=$(grep -c '^\[tolva singleton\] CBufnetManager' <<<"$out")
  if [ "$got" -ne 0 ] || [ "$notes" -ne "$want_notes" ] ||
    [ "$registration" -ne "$want_registration" ]; then
    echo "FAIL: TOLVALIB_LOG_LEVEL='$value': status $got, $notes note(s) (want $want_notes)," \
      "$registration registration line(s) (want $want_registration); stderr:"
    sed 's/^/    /' <<<"$out"
    failures=$((failures + 1))
  else
    echo "ok: TOLVALIB_LOG_LEVEL='$value'"
  fi
}

expect abc 1 1
expect 20000x 1 1
expect "" 1 1
expect " 30000" 1 1
expect +30000 1 1
expect 2147483648 1 1
expect 99999999999999999999 1 1
expect 30000 0 0
expect 2147483647 0 0
expect 20000 0 1
expect -2147483648 0 1

echo "$((total - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
