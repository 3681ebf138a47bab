#!/usr/bin/env bash
# Builds the library and the demo (no tests) and runs the demo.
# Usage: scripts/demo.sh   (BUFNET_BUILD_ROOT and BUFNET_JOBS as test.sh)
set -euo pipefail
usage="usage: scripts/demo.sh   (no arguments)"
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
if [ $# -gt 0 ]; then
  case "$1" in
    -h | --help) echo "$usage"; exit 0 ;;
    *) bufnet_refuse "takes no arguments: $(bufnet_words "$@")" ;;
  esac
fi
bufnet_check_environment
"$top/scripts/check-deps.sh"
cmake -S "$top" -B "$root/demo" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$root/demo" -j "$jobs" --target bufnet_demo >/dev/null
"$root/demo/bin/bufnet_demo"
