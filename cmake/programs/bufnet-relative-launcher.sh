#!/usr/bin/env bash
# Build-time program (a compiler and linker launcher, set by cmake/BufnetWindowsBinaries.cmake).
# Runs a compile or link command with every absolute path below ROOT rewritten relative to the
# folder the command runs in, so that what the tools record of their own command line does not
# name the folder the build happens in:
#
#   bufnet-relative-launcher.sh ROOT COMMAND [ARGUMENT...]
#
# clang records its full command line in the CodeView of each object (and so in the PDB), and lld
# records its own in the PDB; neither applies the file-prefix mappings to it. ROOT is the folder
# that holds both the source tree and the build folder, so a build in another copy of the tree,
# with its build folder at the same place inside it, runs the same commands byte for byte. The
# debug information's compilation folder is then "." (-ffile-compilation-dir), and the build
# machine's LIBRARY_PATH, which means nothing for a Windows target, is not passed to the linker.
set -euo pipefail

root=$1
shift
rel=$(realpath --relative-to="$PWD" "$root")
unset LIBRARY_PATH

args=()
for arg in "$@"; do
  arg=${arg//"$root/"/"$rel/"}
  case $arg in
    *"$root") arg=${arg%"$root"}$rel ;;  # the root itself, alone or as in -I<root>
  esac
  args+=("$arg")
done
compile=0
for arg in "${args[@]}"; do
  [ "$arg" = "-c" ] && compile=1
done
if [ "$compile" -eq 1 ]; then
  exec "${args[@]}" -ffile-compilation-dir=.
fi
exec "${args[@]}"
