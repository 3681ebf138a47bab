#!/usr/bin/env bash
# Checks that the build and test tools are present, and installs what is missing from Debian's
# packages when run as root (as on a new machine). Prints what it installs.
# Usage: scripts/check-deps.sh [PACKAGE ...]   (Debian package names, checked besides the tools
#        that every build needs)
set -euo pipefail

usage="usage: scripts/check-deps.sh [PACKAGE ...]   (Debian package names; installs what is missing when run as root)"
# Package names only: an option is refused before anything is looked up or installed, so that a
# mistyped flag never reaches apt-get as a package to install.
for arg in "$@"; do
  case "$arg" in
    -h | --help) echo "$usage"; exit 0 ;;
    -* | "")
      echo "scripts/check-deps.sh: not a package name: '$arg'" >&2
      echo "$usage" >&2
      exit 2 ;;
  esac
done

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
command -v nm >/dev/null || need+=(binutils)
for pkg in "$@"; do need+=("$pkg"); done

missing=()
for pkg in "${need[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (install them, or run as root to install them)" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
