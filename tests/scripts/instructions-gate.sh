#!/usr/bin/env bash
# The instruction-count gate of scripts/bench.sh --instructions (bench/instructions-gate.awk) on
# doctored counts against the checked-in baseline, one case for each verdict:
#   Unchanged       the baseline's own counts                 passes
#   RoseTwoPercent  the first row 2% higher                   passes
#   Fell            the first row 10% lower                   passes
#   RoseOverThree   the first row 3.5% higher                 fails: ROSE
#   RoseThirty      the first row 30% higher                  fails: ROSE
#   NoBaseline      a row the baseline lacks                  fails: NO BASELINE
#   NotCounted      a baseline row missing from the counts    fails: NOT COUNTED
#   NotANumber      a row whose count is not a number (a table of such values: a number with
#                   letters behind it, an exponent, a sign, a comma, spaces, nothing)
#                                                             fails: NOT A COUNT
#   NothingCounted  no row at all                             fails
# Usage: tests/scripts/instructions-gate.sh
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/common.sh"
base=$top/bench/instructions.baseline
gate=$top/bench/instructions-gate.awk
work=$(mktemp -d "${TMPDIR:-/tmp}/bufnet_gate_cases.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$top/tests/scripts/verdict.sh"
total=0

# run_case NAME STATUS TEXT: the counts come on stdin; the gate's exit status must be STATUS and
# its output must hold TEXT.
run_case() {
  local name=$1 want_status=$2 want_text=$3
  total=$((total + 1))
  cat >"$work/$name.tsv"
  local status=0 output
  output=$(awk -f "$gate" "$base" "$work/$name.tsv" 2>&1) || status=$?
  verdict "$name" "$want_status" "$want_text" "$status" "$output"
}

# The baseline's rows, with the first row's count multiplied by $1.
scaled() { grep -v '^#' "$base" | awk -v factor="$1" 'BEGIN { FS = OFS = "\t" } NR == 1 { $2 = $2 * factor } 1'; }

run_case Unchanged 0 "+0.0%" < <(scaled 1)
run_case RoseTwoPercent 0 "+2.0%" < <(scaled 1.02)
run_case Fell 0 "-10.0%" < <(scaled 0.9)
run_case RoseOverThree 1 "ROSE +3.5%" < <(scaled 1.035)
run_case RoseThirty 1 "ROSE +30.0%" < <(scaled 1.3)
run_case NoBaseline 1 "NO BASELINE" < <(scaled 1; printf 'a row never counted before\t10.0\n')
run_case NotCounted 1 "NOT COUNTED" < <(scaled 1 | tail -n +2)
# The first row's count replaced by each value (awk would read most of them as a number).
for value in 72.0abc -nan 72abc 7.2e1 +72.0 -72.0 72,0 " 72.0" "72.0 " 72. .5 ""; do
  run_case "NotANumber($value)" 1 "NOT A COUNT" < <(scaled 1 | awk -v value="$value" \
    'BEGIN { FS = OFS = "\t" } NR == 1 { $2 = value } 1')
done
run_case NothingCounted 1 "no row was counted" </dev/null

echo "$((total - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
