# The preamble of the project's scripts (scripts/*.sh and the cases of tests/scripts/), sourced by
# each right after its own `set` line (a script of scripts/ may check its arguments first). It
# sets three variables, defines the functions below, and prints nothing, reads no argument and
# leaves the shell's options to the script:
#   top   the root of the source tree
#   root  the build root: BUFNET_BUILD_ROOT, by default build/ in the source tree
#   jobs  parallel jobs: BUFNET_JOBS, by default the number of cores
# The values are taken as they are: a script checks them with bufnet_check_environment before it
# builds, installs or overwrites anything.
# shellcheck shell=bash
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
root=${BUFNET_BUILD_ROOT:-$top/build}
jobs=${BUFNET_JOBS:-$(nproc)}

# bufnet_refuse TEXT: ends the script with status 2, after one line "scripts/NAME.sh: TEXT" and
# the script's usage line ($usage) on stderr.
bufnet_refuse() {
  echo "scripts/$(basename "$0"): $1" >&2
  echo "${usage:-}" >&2
  exit 2
}

# bufnet_words ARG...: the arguments, each in single quotes and separated by spaces, so that an
# empty one shows ('').
bufnet_words() {
  local word
  local -a words=()
  for word in "$@"; do words+=("'$word'"); done
  echo "${words[*]}"
}

# bufnet_check_environment [BUFNET_BENCH_CPU]: refuses (bufnet_refuse) a malformed BUFNET_JOBS or
# BUFNET_BUILD_ROOT, and BUFNET_BENCH_CPU too when it is named. A variable that is unset takes its
# default; one that is set must be well formed, an empty value included.
#   BUFNET_JOBS        a whole number from 1 to 9999
#   BUFNET_BUILD_ROOT  a folder, or a path where none exists yet
#   BUFNET_BENCH_CPU   a processor this process may run on (a whole number, Cpus_allowed_list)
bufnet_check_environment() {
  if [ -n "${BUFNET_JOBS+set}" ] && ! [[ "$BUFNET_JOBS" =~ ^[1-9][0-9]{0,3}$ ]]; then
    bufnet_refuse "BUFNET_JOBS='$BUFNET_JOBS' is not a number of parallel jobs (it takes a whole number from 1 to 9999)"
  fi
  if [ -n "${BUFNET_BUILD_ROOT+set}" ] &&
    { [ -z "$BUFNET_BUILD_ROOT" ] || { [ -e "$BUFNET_BUILD_ROOT" ] && [ ! -d "$BUFNET_BUILD_ROOT" ]; }; }; then
    bufnet_refuse "BUFNET_BUILD_ROOT='$BUFNET_BUILD_ROOT' is not a folder to build in (it takes a folder, or a path where nothing exists yet)"
  fi
  local name
  for name in "$@"; do
    case "$name" in
      BUFNET_BENCH_CPU)
        [ -n "${BUFNET_BENCH_CPU+set}" ] || continue
        local allowed
        allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status 2>/dev/null)
        if ! [[ "$BUFNET_BENCH_CPU" =~ ^(0|[1-9][0-9]{0,4})$ ]] || ! _bufnet_in_list "$BUFNET_BENCH_CPU" "$allowed"; then
          bufnet_refuse "BUFNET_BENCH_CPU='$BUFNET_BENCH_CPU' is not a processor this process may run on (it takes one of ${allowed:-?})"
        fi ;;
      *) echo "bufnet_check_environment: no check for $name" >&2; exit 1 ;;
    esac
  done
}

# _bufnet_in_list N LIST: whether N is in LIST, a list of numbers and ranges ("0-3,8,10-11").
_bufnet_in_list() {
  local part
  local -a parts
  IFS=, read -r -a parts <<<"$2"
  for part in "${parts[@]}"; do
    if [[ "$part" =~ ^([0-9]+)-([0-9]+)$ ]]; then
      [ "$1" -lt "${BASH_REMATCH[1]}" ] || [ "$1" -gt "${BASH_REMATCH[2]}" ] || return 0
    elif [ "$part" = "$1" ]; then
      return 0
    fi
  done
  return 1
}
