#!/usr/bin/env bash
# Runs scripts/abi-check.sh on a build against doctored copies of the baseline, one for each kind of
# abidiff result, and checks the script's verdict and what it says:
#   Unchanged      the baseline as it is                      passes: the same as the baseline
#   AddedExport    the baseline lacks an export the build has  fails: out of date, and lists the
#                                                              addition
#   StaleType      the baseline lacks a type the exports reach
#                  (abidiff sees no change at all)             fails: out of date
#   RemovedExport  the baseline has an export the build lacks  fails: changed incompatibly
#   MovedMember    a member of a shared type moved (abidiff's
#                  "changed" bit alone: it cannot judge it)    fails: changed
#   ToolError      a baseline abidiff cannot read               fails: abidiff failed
# and then --update, which leaves a baseline that matches byte for byte as it was, brings a stale
# one to the build's description and makes a baseline folder that does not exist yet, after which
# the check passes.
# Usage: tests/scripts/abi-check-cases.sh BUILD_DIR
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/common.sh"
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/bufnet_abi_cases.XXXXXX")
trap 'rm -rf "$work"' EXIT
base=$top/abi/libBufnet.abi

# Each case: its name, the exit status the script must give, a text its output must hold, and the
# doctored libBufnet baseline on stdin (not through a pipe: the count of failures lives in this
# shell).
source "$top/tests/scripts/verdict.sh"
run_case() {
  local name=$1 want_status=$2 want_text=$3
  local dir=$work/$name
  mkdir -p "$dir"
  cat >"$dir/libBufnet.abi"
  cp "$top/abi/libTolvaLib.abi" "$dir/"
  if cmp -s "$dir/libBufnet.abi" "$base" && [ "$name" != Unchanged ]; then
    echo "$name: the doctoring left the baseline unchanged" >&2
    failures=$((failures + 1))
    return
  fi
  local status=0 output
  output=$(BUFNET_ABI_BASELINE=$dir bash "$top/scripts/abi-check.sh" "$build" 2>&1) || status=$?
  verdict "$name" "$want_status" "$want_text" "$status" "$output"
}

run_case Unchanged 0 "libBufnet: the same as the baseline" <"$base"

run_case AddedExport 1 "additions that break no caller; the baseline lacks them" < <(
  grep -v "<elf-symbol name='_Z11BUFNET_Quitv'" "$base" |
    awk '/<function-decl name=.BUFNET_Quit. /{skip=1} skip&&/<\/function-decl>/{skip=0;next} !skip')

# The description without the const entry type and the reference to it that the container's
# NewEntry(const SEntry&) brings in: abidiff reports no difference, the bytes do.
run_case StaleType 1 "libBufnet: differs from the baseline, with no change that breaks a caller" < <(
  awk '/<class-decl name=.SEntry. /{match($0, /id=.[0-9a-f]+./); id=substr($0, RSTART+4, 8)}
       id!="" && /<qualified-type-def / && index($0, "type-id=\x27" id "\x27") && /const=.yes./ {
         match($0, / id=.[0-9a-f]+./); cid=substr($0, RSTART+5, 8); next }
       cid!="" && /<reference-type-def / && index($0, "type-id=\x27" cid "\x27") {next} 1' "$base")

run_case RemovedExport 1 "libBufnet: the binary interface changed incompatibly" < <(
  sed -e "s|^\(    <elf-symbol name='_Z11BUFNET_Quitv'.*\)$|\1\n    <elf-symbol name='_Z11BUFNET_Gonev' type='func-type' binding='global-binding' visibility='default-visibility' is-defined='yes'/>|" \
    -e "s|^\(    <function-decl name='BUFNET_Quit' \)|    <function-decl name='BUFNET_Gone' mangled-name='_Z11BUFNET_Gonev' visibility='default' binding='global' size-in-bits='64' elf-symbol-id='_Z11BUFNET_Gonev'>\n      <return type-id='48b5725f'/>\n    </function-decl>\n\1|" \
    "$base")

# The container entry's second value, 32 bits further on.
run_case MovedMember 1 "libBufnet: the binary interface changed (abidiff status 4)" < <(
  awk '/<class-decl name=.SEntry./{inside=1}
       inside&&/layout-offset-in-bits=.192./{sub("192","224");inside=0} 1' "$base")

run_case ToolError 1 "libBufnet: abidiff failed" < <(echo "not a description of a binary interface")

# --update: a baseline that matches is left byte for byte as it was (and its file untouched); a
# stale one is rewritten to the build's description, and the check then passes.
update_case() {
  local name=$1 want_text=$2
  local dir=$work/$name
  mkdir -p "$dir"
  cp "$work/$3/libBufnet.abi" "$top/abi/libTolvaLib.abi" "$dir/"
  touch -d @1 "$dir/libBufnet.abi"
  local status=0 output
  output=$(BUFNET_ABI_BASELINE=$dir bash "$top/scripts/abi-check.sh" --update "$build" 2>&1) ||
    status=$?
  local check=0
  BUFNET_ABI_BASELINE=$dir bash "$top/scripts/abi-check.sh" "$build" >/dev/null 2>&1 || check=$?
  if [ "$status" -ne 0 ] || ! grep -qF -- "$want_text" <<<"$output" || [ "$check" -ne 0 ] ||
    ! cmp -s "$dir/libBufnet.abi" "$base" || ! cmp -s "$dir/libTolvaLib.abi" "$top/abi/libTolvaLib.abi"
  then
    echo "$name: FAILED: --update gave status $status, the check after it $check; the baseline" \
      "$(cmp -s "$dir/libBufnet.abi" "$base" && echo matches || echo "does not match") the build's;" \
      "output expected to hold \"$want_text\":" >&2
    sed 's/^/    /' <<<"$output" >&2
    failures=$((failures + 1))
  elif [ "$name" = UpdateUnchanged ] && [ "$(stat -c %Y "$dir/libBufnet.abi")" != 1 ]; then
    echo "$name: FAILED: --update rewrote a baseline that matched" >&2
    failures=$((failures + 1))
  else
    echo "$name: ok"
  fi
}
update_case UpdateUnchanged "libBufnet: the baseline matches the build already; left as it was" \
  Unchanged
update_case UpdateStale "libBufnet: baseline written to" StaleType

# --update into a folder that does not exist yet (two levels of it): the folder is made and holds
# the build's description of both libraries, after which the check passes.
fresh=$work/UpdateNewFolder/baseline
status=0
output=$(BUFNET_ABI_BASELINE=$fresh bash "$top/scripts/abi-check.sh" --update "$build" 2>&1) ||
  status=$?
for lib in Bufnet TolvaLib; do
  if ! cmp -s "$fresh/lib$lib.abi" "$top/abi/lib$lib.abi"; then
    output+=$'\n'"(the new folder's lib$lib.abi is not the build's description)"
    status=99
  fi
done
if [ "$status" -eq 0 ]; then
  BUFNET_ABI_BASELINE=$fresh bash "$top/scripts/abi-check.sh" "$build" >/dev/null 2>&1 || status=98
fi
verdict UpdateNewFolder 0 "libTolvaLib: baseline written to $fresh/libTolvaLib.abi" "$status" \
  "$output"

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed" >&2
  exit 1
fi
