# Sourced by the case scripts that run one of the project's checks on doctored inputs.
# verdict NAME WANT_STATUS WANT_TEXT STATUS OUTPUT: the case passes when the check gave WANT_STATUS
# and its output holds WANT_TEXT; a failing case prints what it got and counts in $failures.
failures=${failures:-0}
verdict() {
  local name=$1 want_status=$2 want_text=$3 status=$4 output=$5
  if [ "$status" -ne "$want_status" ] || ! grep -qF -- "$want_text" <<<"$output"; then
    echo "$name: FAILED: exit status $status (expected $want_status), output expected to hold" \
      "\"$want_text\":" >&2
    sed 's/^/    /' <<<"$output" >&2
    failures=$((failures + 1))
  else
    echo "$name: ok (exit status $status)"
  fi
}
