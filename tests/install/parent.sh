#!/usr/bin/env bash
# parent.sh SOURCE CXX VERSION: builds tests/install/parent, a project that adds
# tokscan as a subdirectory beside its own buffer, scanner and driver
# targets, and checks that tokscan brings no program, no tests, no install
# rules and no packaging of its own into it; that the parent's
# BUILD_SHARED_LIBS leaves tokscan's libraries static, and TOKSCAN_SHARED_LIBS
# makes them shared and installed with the parent, whose installed program
# starts either way; then that TOKSCAN_INSTALL and TOKSCAN_BUILD_PROGRAM
# bring tokscan's files on request.
set -euo pipefail
source=$1 cxx=$2 version=$3
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# configure NAME [CMAKE ARGUMENTS]: configures and builds the parent afresh
# in $scratch/NAME, which becomes $build, and installs it into $prefix.
configure() {
  build=$scratch/$1
  prefix=$scratch/$1-prefix
  shift
  if ! {
    cmake -S "$here/parent" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
      -DTOKSCAN_SOURCE_DIR="$source" "$@" && cmake --build "$build" -j 4
  } >"$scratch/log" 2>&1; then
    cat "$scratch/log"
    exit 1
  fi
  cmake --install "$build" --prefix "$prefix" >/dev/null
  libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
}
installed() { (cd "$1" && find . -type f | sed 's|^\./||' | sort); }
# The installed program starts and counts, with no library path to help it.
installed_app_runs() {
  env -u LD_LIBRARY_PATH "$prefix/bin/parent_app" | grep -qx '3 identifiers' ||
    { echo "$1: the installed parent_app does not run"; exit 1; }
}

configure plain
"$build/parent_app" | grep -qx '3 identifiers'
[ -z "$(find "$build" -name tokscan -type f)" ] || { echo "tokscan's program was built"; exit 1; }
ctest --test-dir "$build" -N | grep -qx 'Total Tests: 1' || { echo "tokscan's tests were added"; exit 1; }
diff <(installed "$prefix") - <<<"bin/parent_app"
installed_app_runs "plain"
(cd "$build" && cpack -B "$scratch/packages" >/dev/null)
diff <(cd "$scratch/packages" && printf '%s\n' *.tar.gz) - <<<"parent-2.0-Linux.tar.gz"
diff <(tar -tzf "$scratch/packages/parent-2.0-Linux.tar.gz" | grep -v '/$') - <<<"parent-2.0-Linux/bin/parent_app"

# The parent's own libraries shared: tokscan's stay static inside it.
configure shared -DBUILD_SHARED_LIBS=ON
[ -z "$(find "$build" -name 'libtokscan*.so*')" ] || { echo "BUILD_SHARED_LIBS=ON: tokscan's libraries shared"; exit 1; }
diff <(installed "$prefix") - <<<"bin/parent_app"
installed_app_runs "BUILD_SHARED_LIBS=ON"

# Asked for shared, they are installed with the parent, only what runs.
configure tokscan-shared -DBUILD_SHARED_LIBS=ON -DTOKSCAN_SHARED_LIBS=ON
readelf -d "$prefix/bin/parent_app" | grep -q '(NEEDED).*\[libtokscan_scanner\.so' ||
  { echo "TOKSCAN_SHARED_LIBS=ON: parent_app not linked to the shared scanner"; exit 1; }
diff <(installed "$prefix") <(printf '%s\n' bin/parent_app \
  "$libdir"/libtokscan{,_buffer,_scanner}.so."$version" | sort)
installed_app_runs "TOKSCAN_SHARED_LIBS=ON"

configure on-request -DTOKSCAN_INSTALL=ON -DTOKSCAN_BUILD_PROGRAM=ON
for file in bin/parent_app bin/tokscan include/tokscan/scanner.h "$libdir/libtokscan_scanner.a" \
  "$libdir/cmake/tokscan/tokscanConfig.cmake"; do
  [ -f "$prefix/$file" ] || { echo "TOKSCAN_INSTALL=ON: not installed: $file"; exit 1; }
done
fixture=$source/tests/e2e/fixtures/whole-file
"$prefix/bin/tokscan" "$fixture.in" | cmp - "$fixture.out"
echo "as a subproject: no clash, only the parent installed and packaged, static or shared libraries installed as needed, tokscan's files on request: ok"
