#!/usr/bin/env bash
# package.sh SCRATCH VERSION: makes the Debian packages of the build that
# debian-build.sh made (python3-tokscan too where it built the module),
# checks their names, fields (Depends naming the package of every library
# the program and the module need) and exact contents, runs the packaged
# tokscan and the packaged module, and runs lintian --pedantic on all of
# them, failing on any error or warning (skipped, 77, where lintian is not
# installed).
set -euo pipefail
scratch=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
command -v dpkg-deb >/dev/null || { echo "dpkg-deb not found"; exit 77; }
[ -f "$scratch/libdir" ] || { echo "no packager's build: install.debian_build was skipped"; exit 77; }
libdir=$(cat "$scratch/libdir")
arch=$(dpkg --print-architecture)
out=$scratch/packages
rm -rf "$out"

(cd "$scratch/build" && cpack -G DEB -B "$out" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log"; exit 1; }
program=$out/tokscan_${version}_$arch.deb
dev=$out/libtokscan-dev_${version}_$arch.deb
debs=("$program" "$dev")
module=$(cd "$scratch/root" && find usr -name '_native.cpython-*.so')
if [ -n "$module" ]; then
  python=$out/python3-tokscan_${version}_$arch.deb
  debs+=("$python")
fi
diff <(for deb in "${debs[@]}"; do basename "$deb"; done | sort) <(cd "$out" && printf '%s\n' *.deb)

# Depends names the package of every shared library the program (and the
# module) needs (as
# dpkg-shlibdeps finds them): on the shared C++ runtime, libstdc++6 and
# libgcc-s1 beside libc6.
# package_of LIBRARY: the installed package that holds LIBRARY (a soname),
# whether the system's /lib is merged into /usr or not.
package_of() {
  local path real candidate owner
  path=$(ldconfig -p | awk -v lib="$1" '$1 == lib { print $NF; exit }')
  [ -n "$path" ] || return 1
  real=$(realpath "$path")
  for candidate in "$path" "$real" "${path#/usr}" "${real#/usr}" "/usr${path#/usr}" "/usr${real#/usr}"; do
    owner=$(dpkg-query -S "$candidate" 2>/dev/null | head -n 1) && [ -n "$owner" ] &&
      { echo "${owner%%:*}"; return 0; }
  done
  return 1
}
command -v readelf >/dev/null || { echo "readelf not found"; exit 77; }
# check_depends DEB FILE: DEB's Depends names the package of every library
# that FILE, unpacked from it, needs, the shared C++ runtime among them.
check_depends() {
  local depends depended needed library owner
  depends=$(dpkg-deb -f "$1" Depends)
  depended=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
  needed=$(readelf -d "$2" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  grep -qx 'libstdc++.so.6' <<<"$needed" || { echo "$2: not on the shared C++ runtime"; exit 1; }
  for library in $needed; do
    owner=$(package_of "$library") || { echo "$library: no package holds it"; exit 1; }
    grep -qxF "$owner" <<<"$depended" ||
      { echo "$2 needs $library ($owner), which Depends ($depends) does not name"; exit 1; }
  done
}
dpkg-deb -x "$program" "$scratch/unpacked"
check_depends "$program" "$scratch/unpacked/usr/bin/tokscan"
if [ -n "$module" ]; then
  dpkg-deb -x "$python" "$scratch/unpacked"
  check_depends "$python" "$scratch/unpacked/$module"
  depends=$(dpkg-deb -f "$python" Depends)
  for needed in 'python3 (>= ' 'python3 (<< ' python3-numpy; do
    [[ $depends == *"$needed"* ]] || { echo "python3-tokscan: no $needed in Depends: $depends"; exit 1; }
  done
fi
# tokscan.pc names the prefix the package installs to.
dpkg-deb --fsys-tarfile "$dev" | tar -xO "./usr/$libdir/pkgconfig/tokscan.pc" | grep -qx 'prefix=/usr' ||
  { echo "libtokscan-dev: tokscan.pc does not say prefix=/usr"; exit 1; }
for deb in "${debs[@]}"; do
  dpkg-deb -f "$deb" Maintainer | grep -q '@' || { echo "$(basename "$deb"): no maintainer address"; exit 1; }
done

contents() { dpkg-deb -c "$1" | awk '{print $6}' | grep -v '/$' | sed 's|^\./||' | sort; }
diff <(contents "$program") - <<LIST
usr/bin/tokscan
usr/share/doc/tokscan/README.md
usr/share/doc/tokscan/changelog.gz
usr/share/doc/tokscan/copyright
usr/share/man/man1/tokscan.1.gz
LIST
diff <(contents "$dev") <(sort <<LIST
usr/include/tokscan/event.h
usr/include/tokscan/identifier_count.h
usr/include/tokscan/scanner.h
usr/include/tokscan/text_buffer.h
usr/include/tokscan/shorthands.h
usr/include/tokscan/tokscan.h
usr/include/tokscan/version.h
usr/$libdir/cmake/tokscan/tokscanConfig.cmake
usr/$libdir/cmake/tokscan/tokscanConfigVersion.cmake
usr/$libdir/cmake/tokscan/tokscanTargets-release.cmake
usr/$libdir/cmake/tokscan/tokscanTargets.cmake
usr/$libdir/libtokscan.a
usr/$libdir/libtokscan_buffer.a
usr/$libdir/libtokscan_scanner.a
usr/$libdir/pkgconfig/tokscan.pc
usr/share/doc/libtokscan-dev/changelog.gz
usr/share/doc/libtokscan-dev/copyright
LIST
)

if [ -n "$module" ]; then
  [[ $module == usr/lib/python3/dist-packages/tokscan/* ]] ||
    { echo "python3-tokscan: the package is not in Debian's folder of Python 3 modules: $module"; exit 1; }
  diff <(contents "$python") - <<LIST
${module%/*}/__init__.py
$module
${module%/*}/_native.pyi
${module%/*}/_summary.py
${module%/*}/py.typed
usr/share/doc/python3-tokscan/changelog.gz
usr/share/doc/python3-tokscan/copyright
LIST
fi

# Configured as the README's packages are, with the default prefix
# (/usr/local), python3-tokscan holds the same files: its modules go where
# Debian's Python policy wants them whatever the prefix.
if [ -n "$module" ]; then
  local_prefix=$scratch/packages-local-prefix
  rm -rf "$local_prefix"
  reconfigure() {
    cmake -S "$source" -B "$scratch/build" -DCMAKE_INSTALL_PREFIX="$1" >>"$scratch/cpack.log" 2>&1 &&
      cmake --build "$scratch/build" -j 4 >>"$scratch/cpack.log" 2>&1
  }
  (reconfigure /usr/local &&
    cd "$scratch/build" && cpack -G DEB -B "$local_prefix" -D CPACK_COMPONENTS_ALL=python \
      >>"$scratch/cpack.log" 2>&1 && cd - >/dev/null && reconfigure /usr) ||
    { cat "$scratch/cpack.log"; exit 1; }
  local_python=$local_prefix/$(basename "$python")
  diff <(contents "$python") <(contents "$local_python") ||
    { echo "python3-tokscan: other files with the prefix /usr/local"; exit 1; }
  debs+=("$local_python")
fi

fixture=$source/tests/e2e/fixtures/whole-file
"$scratch/unpacked/usr/bin/tokscan" "$fixture.in" | cmp - "$fixture.out"
if [ -n "$module" ]; then
  PYTHONPATH=$scratch/unpacked/${module%/*/*} /usr/bin/python3 -c '
import sys, tokscan
with open(sys.argv[1], "rb") as f:
    data = f.read()
with open(sys.argv[2], "rb") as f:
    assert tokscan.report(data) == f.read(), "the packaged module reports otherwise"
' "$fixture.in" "$fixture.out"
fi

command -v lintian >/dev/null || { echo "lintian not found: the packages were not checked"; exit 77; }
# Info tags are shown too; errors, warnings and hardening tags fail.  The one
# hardening tag expected is hardening-no-fortify-functions: the program and the
# module are built with _FORTIFY_SOURCE, but no call of theirs has a size known
# at compile time, so none is replaced by a checking variant for lintian to see.
status=0
lintian --pedantic --display-info --tag-display-limit 0 --fail-on error,warning "${debs[@]}" \
  >"$scratch/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges' "$scratch/lintian.log" || true
[ "$status" -eq 0 ] || { echo "lintian: errors or warnings (exit $status)"; exit 1; }
if grep -E 'hardening-' "$scratch/lintian.log" | grep -v 'hardening-no-fortify-functions'; then
  echo "lintian: the program is not hardened"
  exit 1
fi
echo "$(for deb in "${debs[@]}"; do basename "$deb"; done | paste -sd ' '):" \
  "contents, the packaged tokscan${module:+ and module} and lintian: ok"
