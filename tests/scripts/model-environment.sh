#!/usr/bin/env bash
# The seeded model runs take their seed and length from BUFNET_MODEL_SEED and BUFNET_MODEL_STEPS.
# A value that is not a whole number in range is refused before any test runs, with a message
# that names the variable and status 2; a good one replays that seed.
# Usage: tests/scripts/model-environment.sh PATH_TO_bufnet_internal_tests
set -uo pipefail
program=$1
failures=0
total=0

# expect STATUS MESSAGE VARIABLE=VALUE...
expect() {
  local status=$1 message=$2
  shift 2
  total=$((total + 1))
  local out got
  out=$(env -u BUFNET_MODEL_SEED -u BUFNET_MODEL_STEPS "$@" "$program" \
    --gtest_filter='Seeds/ModelTest.*' 2>&1)
  got=$?
  if [ "$got" -ne "$status" ] || [[ "$out" != *"$message"* ]]; then
    echo "FAIL: $*: status $got (want $status), output does not hold \"$message\":"
    sed 's/^/    /' <<<"$out" | tail -n 5
    failures=$((failures + 1))
  else
    echo "ok: $*"
  fi
}

seed_range="BUFNET_MODEL_SEED is not a whole number from 0 to 18446744073709551615"
steps_range="BUFNET_MODEL_STEPS is not a whole number from 1 to 9223372036854775807"
expect 2 "$seed_range: \"abc\"" BUFNET_MODEL_SEED=abc
expect 2 "$seed_range: \"12x\"" BUFNET_MODEL_SEED=12x
expect 2 "$seed_range: \"\"" BUFNET_MODEL_SEED=
expect 2 "$seed_range: \"-1\"" BUFNET_MODEL_SEED=-1
expect 2 "$seed_range: \" 7\"" "BUFNET_MODEL_SEED= 7"
expect 2 "$seed_range: \"18446744073709551616\"" BUFNET_MODEL_SEED=18446744073709551616
expect 2 "$steps_range: \"abc\"" BUFNET_MODEL_STEPS=abc
expect 2 "$steps_range: \"0\"" BUFNET_MODEL_SEED=7 BUFNET_MODEL_STEPS=0
expect 0 "Seed18446744073709551615 (" BUFNET_MODEL_SEED=18446744073709551615 BUFNET_MODEL_STEPS=50
expect 0 "[  PASSED  ] 1 test." BUFNET_MODEL_SEED=7 BUFNET_MODEL_STEPS=50

echo "$((total - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
