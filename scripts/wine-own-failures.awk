# Reads ctest's LastTest.log and prints how many of the failed tests show one of Wine's own
# failures in their output: a program Wine could not start ("wine: failed to map the shared user
# data") or glibc's loader asserting inside Wine as the process ends ("Inconsistency detected by
# ld.so"). Each test's output starts at its "N/M Testing: " line, so a message counts only for the
# test whose output holds it. Used by scripts/test-windows.sh; tested by
# tests/scripts/wine-failures.sh.
/^[0-9]+\/[0-9]+ Testing: / { bWine = 0 }
/wine: failed to map the shared user data|^Inconsistency detected by ld\.so/ { bWine = 1 }
/^Test Failed\./ { nCount += bWine }
END { print nCount + 0 }
