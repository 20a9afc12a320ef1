#!/usr/bin/env bash
# embed.sh BUILD LIBDIR VERSION CXX CXXFLAGS LDFLAGS: installs the build into
# a scratch prefix, checks the installed files where the build's layout
# (CMAKE_INSTALL_LIBDIR) puts them, runs the installed tokscan, then builds
# and runs programs against the install with the build's own compiler and
# flags (consumers.sh).
set -euo pipefail
build=$1 libdir=$2 version=$3 cxx=$4 cxxflags=$5 ldflags=$6
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
case $libdir in /*) echo "CMAKE_INSTALL_LIBDIR is absolute ($libdir): no scratch install"; exit 77 ;; esac
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/tokscan share/man/man1/tokscan.1.gz \
  share/doc/tokscan/README.md share/doc/tokscan/copyright share/doc/tokscan/changelog.gz \
  include/tokscan/scanner.h include/tokscan/text_buffer.h include/tokscan/version.h \
  "$libdir/cmake/tokscan/tokscanConfig.cmake" "$libdir/pkgconfig/tokscan.pc"; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
for library in tokscan tokscan_scanner tokscan_buffer; do
  compgen -G "$prefix/$libdir/lib$library.*" >/dev/null || { echo "not installed: $libdir/lib$library"; exit 1; }
done
# The second copy of the copyright and changelog is the development
# package's; a plain install has one.
[ ! -e "$prefix/share/doc/libtokscan-dev" ] || { echo "plain install holds share/doc/libtokscan-dev"; exit 1; }

fixture=$source/tests/e2e/fixtures/whole-file
"$prefix/bin/tokscan" "$fixture.in" | cmp - "$fixture.out"

bash "$here/consumers.sh" "$prefix" "$libdir" "$version" "$cxx" "$cxxflags" "$ldflags"
echo "installed files, the installed tokscan and its consumers: ok"
