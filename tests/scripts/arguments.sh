#!/usr/bin/env bash
# Every script checks all of its arguments, and the environment variables it reads, before it
# installs, builds or overwrites anything: a bad one ends it at once with status 2, one line that
# names the script, the value and what it takes, then its usage line, and leaves its build root
# empty; --help prints the usage line and exits 0, and does nothing else. apt-get is replaced by a
# stand-in that leaves a note in the build root, so that a script that would install something
# fails its case.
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
# A folder with the cache of another project's build, and a file where a folder belongs.
mkdir "$scratch/other"
echo "CMAKE_HOME_DIRECTORY:INTERNAL=$scratch" >"$scratch/other/CMakeCache.txt"
echo "not a folder" >"$scratch/file"
# The variables the scripts read start unset; a case sets the ones it tries.
unset BUFNET_JOBS BUFNET_BENCH_CPU BUFNET_REPRO_BUILD_TYPE
# A processor this process may not run on: one past the last of the machine's.
cpu_absent=$(nproc --all)

# expect STATUS MESSAGE [VAR=VALUE...] SCRIPT ARGS...: runs the script with the variables given
# (besides BUFNET_BUILD_ROOT, an empty scratch folder unless one of them sets it). Status 2 must
# come with exactly two lines: "scripts/SCRIPT: ..." holding MESSAGE, and the script's usage line.
# Status 0 must print MESSAGE. Either way the build root stays empty.
expect() {
  local status=$1 message=$2
  total=$((total + 1))
  shift 2
  local -a vars=()
  while [[ "$1" =~ ^[A-Z_]+= ]]; do
    vars+=("$1")
    shift
  done
  local script=$1
  shift
  local out
  out=$(env BUFNET_BUILD_ROOT="$root" ${vars[@]+"${vars[@]}"} timeout 20 \
    bash "$top/scripts/$script" "$@" 2>&1 </dev/null)
  local got=$?
  local built
  built=$(ls -A "$root")
  local shape=ok
  if [ "$status" -eq 2 ]; then
    local -a lines
    mapfile -t lines <<<"$out"
    if [ ${#lines[@]} -ne 2 ] || [[ "${lines[0]}" != "scripts/$script: "*"$message"* ]] ||
      [[ "${lines[1]}" != "usage: scripts/$script"* ]]; then
      shape="not the two lines \"scripts/$script: ...$message...\" and its usage line"
    fi
  elif [[ "$out" != *"$message"* ]]; then
    shape="no \"$message\""
  fi
  local what="${vars[*]:+${vars[*]} }scripts/$script $(bufnet_words "$@")"
  if [ "$got" -ne "$status" ] || [ "$shape" != ok ] || [ -n "$built" ]; then
    echo "FAIL: $what: status $got (want $status), $shape, output: $out${built:+, built: $built}"
    failures=$((failures + 1))
    rm -rf "${root:?}"/*
  else
    echo "ok: $what"
  fi
}

# Arguments.
expect 2 "unknown configuration: 'bogus'" test.sh normal bogus
expect 2 "unknown configuration: '--fast'" test.sh --fast
expect 2 "unknown configuration: ''" test.sh ""
expect 2 "unknown configuration: ''" test.sh normal ""
expect 2 "not a time in seconds: 'abc'" fuzz.sh abc
expect 2 "not a time in seconds: '0'" fuzz.sh 0
expect 2 "not a time in seconds: '10' '20'" fuzz.sh 10 20
expect 2 "not a time in seconds: '-5'" fuzz.sh -5
expect 2 "not a time in seconds: '5x'" fuzz.sh 5x
expect 2 "not a time in seconds: ''" fuzz.sh ""
expect 2 "takes no arguments: 'extra'" demo.sh extra
expect 2 "takes no arguments: '' 'x'" demo.sh "" x
expect 2 "takes no arguments: ''" demo.sh ""
expect 2 "not an option or a number of repetitions: 'fast'" bench.sh fast
expect 2 "not an option or a number of repetitions: '0'" bench.sh 0
expect 2 "not an option or a number of repetitions: ''" bench.sh ""
expect 2 "one number of repetitions only: '5' '7'" bench.sh 5 7
expect 2 "one number of repetitions only: '--windows' '5' '7'" bench.sh --windows 5 7
expect 2 "do not go together: '--native'" bench.sh --native
expect 2 "do not go together: '--smoke' '--instructions'" bench.sh --smoke --instructions
expect 2 "do not go together: '--windows' '--instructions'" bench.sh --windows --instructions
expect 2 "do not go together: '--instructions' '--windows'" bench.sh --instructions --windows
expect 2 "--smoke takes no number of repetitions: 5" bench.sh --smoke 5
expect 2 "--instructions takes no number of repetitions: 5" bench.sh --instructions 5
expect 2 "--instructions takes no number of repetitions: 3" bench.sh 3 --instructions --native
expect 2 "do not go together: '--contention' '--instructions'" bench.sh --contention --instructions
# A list of cores: malformed, empty, or naming one this process may not run on.
for cpus in 7-x "" 0,99999; do
  BUFNET_CONTENTION_CPUS=$cpus expect 2 "BUFNET_CONTENTION_CPUS='$cpus' is not a list of processors" \
    bench.sh --contention --smoke
done
expect 2 "unknown argument: 'linux'" repro-check.sh linux
expect 2 "unknown argument: 'windows' 'extra'" repro-check.sh windows extra
expect 2 "unknown argument: ''" repro-check.sh ""
expect 2 "unknown option: '--force'" abi-check.sh --force
expect 2 "unknown option: '--updat'" abi-check.sh --updat
expect 2 "one build folder only: 'a' 'b'" abi-check.sh a b
expect 2 "an empty build folder name: ''" abi-check.sh ""
expect 2 "takes no arguments: 'extra'" test-windows.sh extra
expect 2 "takes no arguments: '' 'x'" test-windows.sh "" x
expect 2 "no such build folder: $root/missing" abi-check.sh "$root/missing"
expect 2 "not a build of $top: $scratch/other (its CMakeCache.txt names the source tree $scratch)" \
  abi-check.sh "$scratch/other"
expect 2 "not a build of $top: $scratch (it has no CMakeCache.txt)" abi-check.sh --update "$scratch"
expect 2 "not a package name: '--help-me'" check-deps.sh --help-me
expect 2 "not a package name: '-y'" check-deps.sh -y cmake
expect 2 "not a package name: ''" check-deps.sh ""
expect 2 "not a package name: ''" check-deps.sh cmake ""
expect 2 "not a package name: '--no-install-recommends'" check-deps.sh cmake --no-install-recommends

# The environment, for every script that reads each variable (check-deps.sh reads none).
for script in test.sh test-windows.sh demo.sh fuzz.sh bench.sh repro-check.sh abi-check.sh; do
  for jobs_value in abc 0 -2 "" 3x; do
    expect 2 "BUFNET_JOBS='$jobs_value' is not a number of parallel jobs" BUFNET_JOBS="$jobs_value" \
      "$script"
  done
  expect 2 "BUFNET_BUILD_ROOT='$scratch/file' is not a folder to build in" \
    BUFNET_BUILD_ROOT="$scratch/file" "$script"
  expect 2 "BUFNET_BUILD_ROOT='' is not a folder to build in" BUFNET_BUILD_ROOT= "$script"
done
for cpu in -1 "$cpu_absent" 99999 abc "" 1.5; do
  expect 2 "BUFNET_BENCH_CPU='$cpu' is not a processor this process may run on" \
    BUFNET_BENCH_CPU="$cpu" bench.sh --windows
done
expect 2 "BUFNET_BENCH_CPU='abc' is not a processor this process may run on" \
  BUFNET_BENCH_CPU=abc bench.sh --windows --smoke
expect 2 "BUFNET_REPRO_BUILD_TYPE='debug' is not a build type" BUFNET_REPRO_BUILD_TYPE=debug \
  repro-check.sh
# The checks come after the arguments' own: a script that would refuse its arguments names them.
expect 2 "unknown configuration: 'bogus'" BUFNET_JOBS=abc test.sh bogus

# _bufnet_in_list, which the processor checks above use, on a Cpus_allowed_list: a number is in
# it when it is one of the list's numbers or within one of its ranges, both ends included.
# Each case: NUMBER LIST WANT (0: in the list).
while read -r cpu list want; do
  total=$((total + 1))
  got=0
  _bufnet_in_list "$cpu" "$list" || got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: _bufnet_in_list $cpu '$list': status $got (want $want)"
    failures=$((failures + 1))
  else
    echo "ok: _bufnet_in_list $cpu '$list'"
  fi
done <<'CASES'
0 0-3,8 0
2 0-3,8 0
3 0-3,8 0
8 0-3,8 0
4 0-3,8 1
9 0-3,8 1
11 8,10-11 0
12 8,10-11 1
1 10-11 1
1 11 1
11 1 1
5 5 0
CASES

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
