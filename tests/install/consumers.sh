#!/usr/bin/env bash
# consumers.sh PREFIX LIBDIR VERSION CXX [CXXFLAGS [LDFLAGS]]: builds two
# programs against the tokscan installed in PREFIX (libraries in
# PREFIX/LIBDIR) with the compiler CXX, as a user would, and runs them:
# examples/embed through find_package(tokscan), with no C++ standard of its
# own, and version_and_scan.cpp through pkg-config alone.  tokscan.pc must
# name PC_PREFIX (PREFIX when unset: a staged or moved install names the
# prefix it was made for, and pkg-config is then pointed at PREFIX with
# --define-variable).
set -euo pipefail
prefix=$1 libdir=$2 version=$3 cxx=$4 cxxflags=${5:-} ldflags=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
name=$(basename "$cxx")

if ! {
  cmake -S "$source/examples/embed" -B "$scratch/embed" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" &&
    cmake --build "$scratch/embed"
} >"$scratch/log" 2>&1; then
  cat "$scratch/log"
  echo "$name: examples/embed did not build against $prefix"
  exit 1
fi
"$scratch/embed/count_tokens" "$source/tests/e2e/fixtures/whole-file.in" >"$scratch/counts"
diff "$here/whole-file.counts" "$scratch/counts"

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion tokscan)" = "$version" ] || { echo "tokscan.pc: not version $version"; exit 1; }
pc_prefix=${PC_PREFIX:-$prefix}
[ "$(pkg-config --variable=prefix tokscan)" = "$pc_prefix" ] ||
  { echo "tokscan.pc: prefix is not $pc_prefix: $(pkg-config --variable=prefix tokscan)"; exit 1; }
pkg_config=(pkg-config)
[ "$pc_prefix" = "$prefix" ] || pkg_config+=(--define-variable=prefix="$prefix")
flags=$("${pkg_config[@]}" --cflags --libs tokscan)
case " $flags" in *" -I$prefix/include "*) ;; *) echo "tokscan.pc: no -I$prefix/include in: $flags"; exit 1 ;; esac
# shellcheck disable=SC2086
"$cxx" -std=c++20 $cxxflags "$here/version_and_scan.cpp" $flags \
  $ldflags -Wl,-rpath,"$prefix/$libdir" -o "$scratch/version_and_scan"
printf '%s %s\n3\n4\n2\n' "$version" "$version" >"$scratch/expected"
"$scratch/version_and_scan" | diff "$scratch/expected" -
echo "$name: find_package and pkg-config consumers of $prefix: ok"
