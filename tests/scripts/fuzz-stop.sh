#!/usr/bin/env bash
# scripts/fuzz.sh, stopped from outside while it fuzzes, takes its fuzzer down with it: starts a
# long run, waits until the fuzzer runs, sends the script SIGTERM, and checks that the fuzzer is
# gone and the script's status tells it was stopped. Two fuzzers:
#   built     bufnet_fuzz_chains, which ends on SIGTERM
#   doctored  a program that ignores SIGTERM (BUFNET_FUZZER), which only the script's SIGKILL,
#             5 s after its SIGTERM, ends
# Run after scripts/fuzz.sh has built the fuzz target (as .ci/run does), so that this costs
# seconds.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/common.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/bufnet_fuzz_stop.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
total=0

cat >"$work/ignores-term" <<'PROGRAM'
#!/usr/bin/env bash
# A fuzzer that ignores SIGTERM (an ignored signal stays ignored across exec).
trap '' TERM
echo $$ >"${0%/*}/doctored.pid"
exec sleep 600
PROGRAM
chmod +x "$work/ignores-term"

find_built() { pgrep -P "$1" -f bufnet_fuzz_chains || true; }
find_doctored() { cat "$work/doctored.pid" 2>/dev/null || true; }

# stop_case NAME FIND [VARIABLE=VALUE...]: runs the script with those variables set, finds its
# fuzzer with FIND (given the script's process id), and stops the script.
stop_case() {
  local name=$1 find=$2
  shift 2
  total=$((total + 1))
  local log=$work/$name.log
  env "$@" bash "$top/scripts/fuzz.sh" 600 >"$log" 2>&1 </dev/null &
  local script=$! fuzzer=""
  for _ in $(seq 1 600); do
    fuzzer=$("$find" "$script")
    [ -n "$fuzzer" ] && break
    sleep 0.5
  done
  if [ -z "$fuzzer" ]; then
    kill -TERM "$script" 2>/dev/null
    echo "FAIL ($name): the fuzzer did not start within 300 s"; cat "$log"
    failures=$((failures + 1))
    return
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
    echo "FAIL ($name): 15 s after the script was stopped, the script or its fuzzer (pid $fuzzer)" \
      "still ran"
    cat "$log"
    failures=$((failures + 1))
    return
  fi
  wait "$script"
  local status=$?
  if [ "$status" -ne 143 ]; then
    echo "FAIL ($name): the stopped script exited with $status, not 143"; cat "$log"
    failures=$((failures + 1))
    return
  fi
  echo "ok ($name): the script and its fuzzer stopped"
}

stop_case built find_built
stop_case doctored find_doctored BUFNET_FUZZER="$work/ignores-term" BUFNET_BUILD_ROOT="$work/build"

echo "fuzz.sh stopped with its fuzzer: $((total - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
