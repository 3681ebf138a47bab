#!/usr/bin/env bash
# models/check.sh's verdict on each kind of search result, with stand-ins for the model checker:
# spin and gcc are replaced on PATH, and the analyser they "build" prints, for the Nth run of the
# script, the result named by the Nth word of the case. The script runs the model twice (it must
# hold) and then three doctored variants (each must fail), so it must exit 0 only when the first
# two runs find no error, the last three find one, and every search completed.
#   pass     a complete search without an error
#   fail     a complete search that found an error
#   memlim   a search that ran out of memory (no error found)
#   depth    a search whose depth bound was too small (no error found)
#   silent   the analyser printed no error count (it crashed)
# Usage: tests/scripts/model-verdicts.sh
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/common.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/bufnet_model_cases.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$top/tests/scripts/verdict.sh"
total=0

mkdir "$work/bin"
# The packages the script asks for count as installed: the stand-ins replace them.
printf '#!/bin/sh\nexit 0\n' >"$work/bin/dpkg"
# spin counts the runs in the folder it runs in (the build root's models/).
printf '#!/bin/sh\necho run >>runs\n' >"$work/bin/spin"
# gcc -O2 ... -o pan pan.c: the analyser is the stand-in below.
cat >"$work/bin/gcc" <<STANDIN
#!/bin/sh
cp "$work/pan" pan
STANDIN
cat >"$work/pan" <<'STANDIN'
#!/bin/sh
n=$(wc -l <runs)
result=$(echo "$MODEL_RESULTS" | cut -d' ' -f"$n")
case "$result" in
  pass) printf 'State-vector 60 byte, depth reached 99, errors: 0\n    1234 states, stored\n' ;;
  fail)
    printf 'pan:1: assertion violated (inside==1) (at depth 12)\n'
    printf 'State-vector 60 byte, depth reached 12, errors: 1\n      56 states, stored\n' ;;
  memlim)
    printf 'pan: reached -DMEMLIM bound\n'
    printf 'State-vector 60 byte, depth reached 99, errors: 0\n    1234 states, stored\n' ;;
  depth)
    printf 'error: max search depth too small\n'
    printf 'State-vector 60 byte, depth reached 99, errors: 0\n    1234 states, stored\n' ;;
  silent) exit 139 ;;
esac
STANDIN
chmod +x "$work/bin/dpkg" "$work/bin/spin" "$work/bin/gcc" "$work/pan"

# run_case NAME STATUS TEXT RESULTS: models/check.sh, with the five runs giving RESULTS, must exit
# with STATUS and print TEXT.
run_case() {
  local name=$1 want_status=$2 want_text=$3 results=$4
  total=$((total + 1))
  rm -rf "$work/root"
  local status=0 output
  output=$(PATH="$work/bin:$PATH" BUFNET_BUILD_ROOT="$work/root" MODEL_RESULTS="$results" \
    bash "$top/models/check.sh" 2>&1) || status=$?
  verdict "$name" "$want_status" "$want_text" "$status" "$output"
}

run_case Holds 0 "the lock's model holds and its doctored variants fail" "pass pass fail fail fail"
run_case ModelFails 1 "2 threads, 3 rounds: expected to pass the check" "fail pass fail fail fail"
run_case SecondModelFails 1 "3 threads, 1 round: expected to pass the check" \
  "pass fail fail fail fail"
run_case DoctoredVariantPasses 1 "doctored LOSE_WAKE, 3 threads: expected to fail the check" \
  "pass pass pass fail fail"
run_case LastDoctoredVariantPasses 1 \
  "doctored TWO_HOLDERS, 3 threads: expected to fail the check" "pass pass fail fail pass"
run_case OutOfMemory 1 "2 threads, 3 rounds: the search did not complete" \
  "memlim pass fail fail fail"
run_case DepthTooSmall 1 "3 threads, 1 round: the search did not complete" \
  "pass depth fail fail fail"
run_case AnalyserCrashed 1 "doctored TWO_HOLDERS, 2 threads: the search did not complete" \
  "pass pass fail silent fail"

echo "$((total - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
