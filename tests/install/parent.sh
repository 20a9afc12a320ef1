#!/usr/bin/env bash
# parent.sh SOURCE CXX: builds tests/install/parent, a project that adds
# tokscan as a subdirectory beside its own buffer, scanner and driver
# targets, and checks that tokscan brings no program, no tests, no install
# rules and no packaging of its own into it; then that TOKSCAN_INSTALL and
# TOKSCAN_BUILD_PROGRAM bring them on request.
set -euo pipefail
source=$1 cxx=$2
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
build=$scratch/build

configure() {
  if ! {
    cmake -S "$here/parent" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
      -DTOKSCAN_SOURCE_DIR="$source" "$@" && cmake --build "$build" -j 4
  } >"$scratch/log" 2>&1; then
    cat "$scratch/log"
    exit 1
  fi
}
installed() { (cd "$1" && find . -type f | sed 's|^\./||' | sort); }

configure
"$build/parent_app" | grep -qx '3 identifiers'
[ -z "$(find "$build" -name tokscan -type f)" ] || { echo "tokscan's program was built"; exit 1; }
ctest --test-dir "$build" -N | grep -qx 'Total Tests: 1' || { echo "tokscan's tests were added"; exit 1; }

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
diff <(installed "$scratch/prefix") - <<<"bin/parent_app"
(cd "$build" && cpack -B "$scratch/packages" >/dev/null)
diff <(cd "$scratch/packages" && printf '%s\n' *.tar.gz) - <<<"parent-2.0-Linux.tar.gz"
diff <(tar -tzf "$scratch/packages/parent-2.0-Linux.tar.gz" | grep -v '/$') - <<<"parent-2.0-Linux/bin/parent_app"

configure -DTOKSCAN_INSTALL=ON -DTOKSCAN_BUILD_PROGRAM=ON
rm -rf "$scratch/prefix"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
for file in bin/parent_app bin/tokscan include/tokscan/scanner.h "$libdir/libtokscan_scanner.a" \
  "$libdir/cmake/tokscan/tokscanConfig.cmake"; do
  [ -f "$scratch/prefix/$file" ] || { echo "TOKSCAN_INSTALL=ON: not installed: $file"; exit 1; }
done
fixture=$source/tests/e2e/fixtures/whole-file
"$scratch/prefix/bin/tokscan" "$fixture.in" | cmp - "$fixture.out"
echo "as a subproject: no clash, only the parent installed and packaged, tokscan's files on request: ok"
