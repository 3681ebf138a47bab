# The preamble of the project's scripts (scripts/*.sh and the cases of tests/scripts/), sourced by
# each right after its own `set` line. It sets three variables and does nothing else: it prints
# nothing, reads no argument and leaves the shell's options to the script.
#   top   the root of the source tree
#   root  the build root: BUFNET_BUILD_ROOT, by default build/ in the source tree
#   jobs  parallel jobs: BUFNET_JOBS, by default the number of cores
# shellcheck shell=bash
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
root=${BUFNET_BUILD_ROOT:-$top/build}
jobs=${BUFNET_JOBS:-$(nproc)}
