# The instruction-count gate of scripts/bench.sh --instructions, kept apart so that it can be run on
# counts of any origin:
#
#   awk -f bench/instructions-gate.awk BASELINE COUNTS
#
# BASELINE and COUNTS hold one row a line, its name and its instructions per unit separated by a
# tab; lines of BASELINE that start with "#" are comments. Prints each counted row with its
# baseline and its change, and exits 1 when a row rose by more than 3%, when a counted row has no
# baseline or no number, when a baseline row was not counted, or when nothing was counted; 0
# otherwise.
BEGIN { FS = "\t"; limit = 1.03 }
FNR == NR { if ($0 !~ /^#/ && NF == 2) base[$1] = $2; next }
{
  counted[$1] = 1
  rows++
  if ($2 !~ /^[0-9]+(\.[0-9]+)?$/) { verdict = "NOT A COUNT"; bad = 1 }
  else if (!($1 in base)) { verdict = "NO BASELINE"; bad = 1 }
  else if ($2 > base[$1] * limit) { verdict = sprintf("ROSE %+.1f%%", ($2 / base[$1] - 1) * 100); bad = 1 }
  else verdict = sprintf("%+.1f%%", ($2 / base[$1] - 1) * 100)
  printf "%-52s %12s %12s  %s\n", $1, $2, base[$1], verdict
}
END {
  for (row in base) {
    if (!(row in counted)) { printf "%-52s %12s %12s  %s\n", row, "-", base[row], "NOT COUNTED"; bad = 1 }
  }
  if (rows == 0) { print "no row was counted"; bad = 1 }
  exit bad
}
