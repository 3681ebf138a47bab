#!/usr/bin/env bash
# Every script checks all of its arguments before it installs or builds anything: a bad argument
# ends it at once with status 2 and a message, and leaves its build root empty; --help prints the
# usage line and exits 0, and does nothing else. apt-get is replaced by a stand-in that leaves a
# note in the build root, so that a script that would install something fails its case.
# Then every command that README.md and docs/ show for a script: the script exists, and each
# word the command passes is one the script's usage line names (or a number where it takes one);
# and the docs quote no line number of a source file.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/common.sh"
root=$(mktemp -d)
scratch=$(mktemp -d)
trap 'rm -rf "$root" "$scratch"' EXIT
failures=0
total=0

mkdir "$scratch/bin"
printf '#!/bin/sh\necho "$*" >"$BUFNET_BUILD_ROOT/apt-get was run"\nexit 1\n' >"$scratch/bin/apt-get"
chmod +x "$scratch/bin/apt-get"
export PATH="$scratch/bin:$PATH"
# A folder with the cache of another project's build.
mkdir "$scratch/other"
echo "CMAKE_HOME_DIRECTORY:INTERNAL=$scratch" >"$scratch/other/CMakeCache.txt"

# expect STATUS MESSAGE SCRIPT ARGS...
expect() {
  local status=$1 message=$2 script=$3
  total=$((total + 1))
  shift 3
  local out
  out=$(BUFNET_BUILD_ROOT="$root" timeout 20 bash "$top/scripts/$script" "$@" 2>&1 </dev/null)
  local got=$?
  local built
  built=$(ls -A "$root")
  if [ "$got" -ne "$status" ] || [[ "$out" != *"$message"* ]] || [ -n "$built" ]; then
    echo "FAIL: scripts/$script $*: status $got (want $status), output: $out${built:+, built: $built}"
    failures=$((failures + 1))
    rm -rf "${root:?}"/*
  else
    echo "ok: scripts/$script $*"
  fi
}

expect 2 "unknown configuration: bogus" test.sh normal bogus
expect 2 "unknown configuration: --fast" test.sh --fast
expect 2 "not a time in seconds: abc" fuzz.sh abc
expect 2 "not a time in seconds: 0" fuzz.sh 0
expect 2 "not a time in seconds: 10 20" fuzz.sh 10 20
expect 2 "not a time in seconds: -5" fuzz.sh -5
expect 2 "not a time in seconds: 5x" fuzz.sh 5x
expect 2 "takes no arguments: extra" demo.sh extra
expect 2 "not an option or a number of repetitions: fast" bench.sh fast
expect 2 "not an option or a number of repetitions: 0" bench.sh 0
expect 2 "do not go together: --native" bench.sh --native
expect 2 "do not go together: --smoke --instructions" bench.sh --smoke --instructions
expect 2 "unknown argument: linux" repro-check.sh linux
expect 2 "unknown argument: windows extra" repro-check.sh windows extra
expect 2 "unknown option: --force" abi-check.sh --force
expect 2 "one build folder only: a b" abi-check.sh a b
expect 2 "takes no arguments: extra" test-windows.sh extra
expect 2 "--smoke takes no number of repetitions: 5" bench.sh --smoke 5
expect 2 "--instructions takes no number of repetitions: 5" bench.sh --instructions 5
expect 2 "--instructions takes no number of repetitions: 3" bench.sh 3 --instructions --native
expect 2 "do not go together: --contention --instructions" bench.sh --contention --instructions
BUFNET_CONTENTION_CPUS=7-x expect 2 "BUFNET_CONTENTION_CPUS is not a list of cores: 7-x" \
  bench.sh --contention --smoke
expect 2 "no such build folder: $root/missing" abi-check.sh "$root/missing"
expect 2 "not a build of $top: $scratch/other (its CMakeCache.txt names the source tree $scratch)" \
  abi-check.sh "$scratch/other"
expect 2 "not a build of $top: $scratch (it has no CMakeCache.txt)" abi-check.sh --update "$scratch"
expect 2 "not a package name: '--help-me'" check-deps.sh --help-me
expect 2 "not a package name: '-y'" check-deps.sh -y cmake
expect 2 "usage: scripts/check-deps.sh" check-deps.sh cmake --no-install-recommends

# Every script in scripts/ answers --help with its own usage line.
for script in "$top"/scripts/*.sh; do
  name=$(basename "$script")
  expect 0 "usage: scripts/$name" "$name" --help
done

# The commands that README.md and docs/ show: `[bash ]scripts/NAME.sh ARGS` at the start of code,
# up to its end or a comment.
while IFS= read -r command; do
  total=$((total + 1))
  read -r -a words <<<"${command#*scripts/}"
  script=${words[0]}
  if [ ! -f "$top/scripts/$script" ]; then
    echo "FAIL: the docs show $command, and there is no scripts/$script"
    failures=$((failures + 1))
    continue
  fi
  usage=$(bash "$top/scripts/$script" --help 2>&1 </dev/null)
  unknown=()
  for word in "${words[@]:1}"; do
    # An option or a configuration is named in the usage line; a number goes where it takes one.
    case "$word" in
      [0-9]*) [[ "$word" =~ ^[0-9]+$ && "$usage" =~ seconds|repetitions ]] || unknown+=("$word") ;;
      *) [[ "$usage" =~ (^|[^a-z-])"$word"([^a-z-]|$) ]] || unknown+=("$word") ;;
    esac
  done
  if [ ${#unknown[@]} -gt 0 ]; then
    echo "FAIL: the docs show $command; $usage names no ${unknown[*]}"
    failures=$((failures + 1))
  else
    echo "ok: the docs' $command"
  fi
done < <(cat "$top/README.md" "$top"/docs/*.md |
  grep -oE '(`|^)[A-Z_=0-9 ]*(bash )?scripts/[a-z-]+\.sh[^`#]*' | sed -e 's/^`//' -e 's/ *$//' | sort -u)

# No doc quotes a line of a source file: such a number goes stale with the next edit above it.
total=$((total + 1))
if quoted=$(cd "$top" && grep -nE '[A-Za-z0-9_]\.(cpp|h|cmake|sh|txt):[0-9]+' README.md docs/*.md); then
  echo "FAIL: the docs quote source lines: $quoted"
  failures=$((failures + 1))
else
  echo "ok: the docs quote no source line"
fi

echo "$((total - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
