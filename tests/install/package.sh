#!/usr/bin/env bash
# package.sh BUILD SOURCE: makes the Debian package of the build, unpacks it
# into a scratch folder and runs the packaged tokscan on a fixture.
set -euo pipefail
build=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/tokscan_*.deb)
case $(basename "$deb") in
  tokscan_[0-9]*.[0-9]*.[0-9]*-[0-9]*_*.deb) ;;
  *) echo "not a Debian file name: $(basename "$deb")"; exit 1 ;;
esac
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || { echo "no libc6 in Depends"; exit 1; }
dpkg-deb -x "$deb" "$scratch/root"
[ -f "$scratch/root/usr/share/man/man1/tokscan.1" ]

fixture=$source/tests/e2e/fixtures/whole-file
"$scratch/root/usr/bin/tokscan" "$fixture.in" | cmp - "$fixture.out"
echo "$(basename "$deb"): unpacked and ran: ok"
