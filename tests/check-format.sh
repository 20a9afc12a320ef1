#!/usr/bin/env bash
# check-format.sh SOURCE: fails when a C++ file of the tree is not formatted
# as .clang-format says.  Skipped (77) where clang-format is not installed.
set -u
cd "$1" || exit 1
command -v clang-format >/dev/null || { echo "clang-format not found"; exit 77; }
files=$(find buffer scanner library program python tests bench fuzz examples -name '*.cpp' -o -name '*.h' | sort)
# shellcheck disable=SC2086
clang-format --dry-run --Werror $files
