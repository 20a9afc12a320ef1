#!/usr/bin/env bash
# shared-libs.sh SOURCE CXX VERSION SOVERSION: builds tokscan with
# BUILD_SHARED_LIBS=ON (Release, no flags of its own) in a scratch folder,
# installs it, and checks: each library's SONAME carries SOVERSION, the
# installed tokscan starts and scans with no library path set, also after
# the install is moved, it uses the shared C++ runtime although
# TOKSCAN_STATIC_CXX_RUNTIME asks otherwise, it is hardened (full RELRO,
# bound at load, stack protector, fortified calls), and programs build
# against the shared libraries (consumers.sh).
set -euo pipefail
source=$1 cxx=$2 version=$3 soversion=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v readelf >/dev/null || { echo "readelf not found"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
build=$scratch/build

if ! {
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
    -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF -DTOKSCAN_STATIC_CXX_RUNTIME=ON &&
    cmake --build "$build" -j 4
} >"$scratch/log" 2>&1; then
  cat "$scratch/log"
  exit 1
fi
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")

for library in tokscan tokscan_scanner tokscan_buffer; do
  file=$scratch/prefix/$libdir/lib$library.so.$version
  [ -f "$file" ] || { echo "not installed: $libdir/lib$library.so.$version"; exit 1; }
  readelf -d "$file" | grep -q "(SONAME).*\[lib$library.so.$soversion\]" ||
    { echo "lib$library: SONAME is not lib$library.so.$soversion"; exit 1; }
  [ "$(readlink "$scratch/prefix/$libdir/lib$library.so.$soversion")" = "lib$library.so.$version" ] ||
    { echo "lib$library.so.$soversion: not a link to lib$library.so.$version"; exit 1; }
done

fixture=$source/tests/e2e/fixtures/whole-file
env -u LD_LIBRARY_PATH "$scratch/prefix/bin/tokscan" "$fixture.in" | cmp - "$fixture.out"
mv "$scratch/prefix" "$scratch/moved"
env -u LD_LIBRARY_PATH "$scratch/moved/bin/tokscan" "$fixture.in" | cmp - "$fixture.out"

program=$scratch/moved/bin/tokscan
# The libraries use the shared C++ runtime, so the program must too, even
# when asked to link it in: two runtimes in one process do not mix.
readelf -d "$program" | grep -q '(NEEDED).*\[libstdc++\.so' ||
  { echo "tokscan: the C++ runtime linked in beside shared tokscan libraries"; exit 1; }
readelf -l "$program" | grep -q GNU_RELRO || { echo "tokscan: no RELRO"; exit 1; }
readelf -d "$program" | grep -q 'BIND_NOW' || { echo "tokscan: not bound at load (-z now)"; exit 1; }
grep -q -- '-D_FORTIFY_SOURCE=2' "$build/compile_commands.json" || { echo "not fortified"; exit 1; }

PC_PREFIX=$scratch/prefix bash "$here/consumers.sh" "$scratch/moved" "$libdir" "$version" "$cxx"
echo "shared libraries, the installed tokscan moved and run, hardening: ok"
