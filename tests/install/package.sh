#!/usr/bin/env bash
# package.sh SCRATCH VERSION: makes the Debian packages of the build that
# debian-build.sh made (python3-tokscan too where it built the module),
# checks their names, fields and exact contents, runs the packaged tokscan
# and imports the packaged module, and runs lintian --pedantic on all of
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
module=$(cd "$scratch/root" && find usr -name 'tokscan.cpython-*.so')
if [ -n "$module" ]; then
  python=$out/python3-tokscan_${version}_$arch.deb
  debs+=("$python")
fi
diff <(for deb in "${debs[@]}"; do basename "$deb"; done | sort) <(cd "$out" && printf '%s\n' *.deb)

dpkg-deb -f "$program" Depends | grep -q 'libc6' || { echo "tokscan: no libc6 in Depends"; exit 1; }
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
usr/include/tokscan/scanner.h
usr/include/tokscan/text_buffer.h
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
  depends=$(dpkg-deb -f "$python" Depends)
  for needed in 'python3 (>= ' 'python3 (<< ' python3-numpy libstdc++6; do
    [[ $depends == *"$needed"* ]] || { echo "python3-tokscan: no $needed in Depends: $depends"; exit 1; }
  done
  diff <(contents "$python") - <<LIST
$module
${module%/*}/tokscan.pyi
usr/share/doc/python3-tokscan/changelog.gz
usr/share/doc/python3-tokscan/copyright
LIST
fi

dpkg-deb -x "$program" "$scratch/unpacked"
fixture=$source/tests/e2e/fixtures/whole-file
"$scratch/unpacked/usr/bin/tokscan" "$fixture.in" | cmp - "$fixture.out"
if [ -n "$module" ]; then
  dpkg-deb -x "$python" "$scratch/unpacked"
  PYTHONPATH=$scratch/unpacked/${module%/*} /usr/bin/python3 -c '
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
