#!/usr/bin/env bash
# needs-cxx20.sh CXX INCLUDE_DIR...: each public header, compiled in C++17
# mode, stops with tokscan's own message as the first error, and compiles
# cleanly in C++20 mode.
set -u
cxx=$1
shift
includes=()
for dir in "$@"; do includes+=("-I$dir"); done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
for header in tokscan/text_buffer.h tokscan/scanner.h tokscan/event.h tokscan/identifier_count.h tokscan/tokscan.h; do
  printf '#include <%s>\nint main() {}\n' "$header" >"$scratch/use.cpp"
  if "$cxx" -std=c++17 -fsyntax-only "${includes[@]}" "$scratch/use.cpp" 2>"$scratch/errors"; then
    echo "FAIL $header: compiles in C++17 mode"
    failures=$((failures + 1))
  elif ! grep -m 1 'error' "$scratch/errors" | grep -q "tokscan's headers need C++20"; then
    echo "FAIL $header: the first error in C++17 mode is not tokscan's:"
    grep -m 3 'error' "$scratch/errors"
    failures=$((failures + 1))
  elif ! "$cxx" -std=c++20 -fsyntax-only "${includes[@]}" "$scratch/use.cpp"; then
    echo "FAIL $header: does not compile in C++20 mode"
    failures=$((failures + 1))
  else
    echo "ok   $header"
  fi
done
[ "$failures" -eq 0 ]
