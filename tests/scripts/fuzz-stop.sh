#!/usr/bin/env bash
# scripts/fuzz.sh, stopped from outside while it fuzzes, takes its fuzzer down with it: starts a
# long run, waits until the fuzzer runs, sends the script SIGTERM, and checks that the fuzzer is
# gone and the script's status tells it was stopped. Run after scripts/fuzz.sh has built the fuzz
# target (as .ci/run does), so that this costs seconds.
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

bash "$top/scripts/fuzz.sh" 600 >"$log" 2>&1 </dev/null &
script=$!
fuzzer=""
for _ in $(seq 1 600); do
  fuzzer=$(pgrep -P "$script" -f bufnet_fuzz_chains || true)
  [ -n "$fuzzer" ] && break
  sleep 0.5
done
if [ -z "$fuzzer" ]; then
  kill -TERM "$script" 2>/dev/null
  echo "FAIL: the fuzzer did not start within 300 s"; cat "$log"; exit 1
fi
sleep 2  # let it fuzz
kill -TERM "$script"
# The script and its fuzzer get 15 s to go; whatever is left then is killed, and the check fails.
for _ in $(seq 1 60); do
  kill -0 "$script" 2>/dev/null || kill -0 "$fuzzer" 2>/dev/null || break
  sleep 0.25
done
if kill -0 "$script" 2>/dev/null || kill -0 "$fuzzer" 2>/dev/null; then
  kill -KILL "$script" "$fuzzer" 2>/dev/null
  wait "$script"
  echo "FAIL: 15 s after the script was stopped, the script or its fuzzer (pid $fuzzer) still ran"
  cat "$log"
  exit 1
fi
wait "$script"
status=$?
if [ "$status" -ne 143 ]; then
  echo "FAIL: the stopped script exited with $status, not 143"; cat "$log"; exit 1
fi
echo "fuzz.sh stopped with its fuzzer: 1 passed, 0 failed"
