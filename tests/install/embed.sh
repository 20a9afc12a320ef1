#!/usr/bin/env bash
# embed.sh BUILD SOURCE CXX CXXFLAGS LDFLAGS: installs the build into a scratch
# prefix, checks the installed files, then builds examples/embed against the
# installed package (with the same compiler and flags) and runs it.
set -euo pipefail
build=$1 source=$2 cxx=$3 cxxflags=$4 ldflags=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/tokscan share/man/man1/tokscan.1 share/doc/tokscan/README.md \
  include/tokscan/scanner.h include/tokscan/text_buffer.h; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
ls "$prefix"/lib*/cmake/tokscan/tokscanConfig.cmake >/dev/null

fixture=$source/tests/e2e/fixtures/whole-file
"$prefix/bin/tokscan" "$fixture.in" | cmp - "$fixture.out"

cmake -S "$source/examples/embed" -B "$scratch/embed" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$scratch/embed" >/dev/null
"$scratch/embed/count_tokens" "$fixture.in" >"$scratch/counts"
cat >"$scratch/expected" <<'COUNTS'
error        1
line         2
identifier   3
integer      1
float        1
string       0
character    1
left brace   1
right brace  1
COUNTS
diff "$scratch/expected" "$scratch/counts"
echo "installed files, the installed tokscan and the embedded scanner: ok"
