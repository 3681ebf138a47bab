# Decides whether scripts/test-windows.sh runs its failed tests once more: only when every one of
# them failed in Wine itself, with a program Wine could not start ("wine: failed to map the shared
# user data") or glibc's loader asserting inside Wine as the process ends ("Inconsistency detected
# by ld.so"). Any other failure stands, and so does a run where only some of the failed tests show
# Wine's own failure.
#
#   awk -f scripts/wine-own-failures.awk LastTestsFailed.log LastTest.log
#
# The first file is ctest's list of the failed tests ("NUMBER:NAME" a line), the second its log.
# Each test's output starts at its "N/M Testing: NAME" line, so a message counts only for the test
# whose output holds it. Prints "W F": W of the F failed tests show Wine's own failure. Exits 0
# (run them again) when F is at least 1 and W is F, else 1. Tested by tests/scripts/wine-failures.sh.
FILENAME == ARGV[1] {
  if ($0 ~ /^[0-9]+:./) { sub(/^[0-9]+:/, ""); aFailed[$0] = 1; nFailed++ }
  next
}
/^[0-9]+\/[0-9]+ Testing: / { strTest = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", strTest); bWine = 0 }
/wine: failed to map the shared user data|^Inconsistency detected by ld\.so/ { bWine = 1 }
/^Test Failed\./ { if (bWine && (strTest in aFailed)) aWine[strTest] = 1 }
END {
  for (strTest in aWine) nWine++
  printf "%d %d\n", nWine, nFailed
  exit !(nFailed > 0 && nWine == nFailed)
}
