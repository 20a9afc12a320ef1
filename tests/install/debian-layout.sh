#!/usr/bin/env bash
# debian-layout.sh SCRATCH VERSION: checks the install that debian-build.sh
# made: every member of each installed static library holds machine code
# (not link-time-optimisation bytecode alone), the installed tokscan runs,
# tokscan.pc's flags name /usr's folders as they are, and programs built
# against the install with g++ and with clang++ link and run (consumers.sh).
set -euo pipefail
scratch=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
for tool in g++ clang++ objdump pkg-config; do
  command -v "$tool" >/dev/null || { echo "$tool not found"; exit 77; }
done
[ -f "$scratch/libdir" ] || { echo "no packager's build: install.debian_build was skipped"; exit 77; }
libdir=$(cat "$scratch/libdir")
prefix=$scratch/root/usr

for library in tokscan tokscan_scanner tokscan_buffer; do
  archive=$prefix/$libdir/lib$library.a
  [ -f "$archive" ] || { echo "not installed: /usr/$libdir/lib$library.a"; exit 1; }
  declare -A code=() lto=()
  members=()
  member=
  while read -r first second third _; do
    case $first in
      *.o:) member=${first%:}; members+=("$member") ;;
      [0-9]*)
        if [[ $second == .text* ]] && ((16#$third > 0)); then code[$member]=1; fi
        if [[ $second == .gnu.lto_* ]]; then lto[$member]=1; fi ;;
    esac
  done < <(objdump -h "$archive")
  ((${#members[@]} > 0)) || { echo "lib$library.a: no members"; exit 1; }
  for member in "${members[@]}"; do
    if [ -z "${code[$member]:-}" ]; then
      echo "lib$library.a: $member has no machine code (.text)${lto[$member]:+, only LTO bytecode}"
      exit 1
    fi
  done
  unset code lto
done

fixture=$source/tests/e2e/fixtures/whole-file
"$prefix/bin/tokscan" "$fixture.in" | cmp - "$fixture.out"

# Installed for /usr, tokscan.pc gives the folders as written there, which
# pkg-config knows for the system's own and leaves out: no path through "..".
flags=$(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --cflags --libs tokscan)
case "$flags" in *..*) echo "pkg-config --cflags --libs tokscan: a path through ..: $flags"; exit 1 ;; esac
case "$flags" in *-I* | *-L*) echo "pkg-config --cflags --libs tokscan: system folders given: $flags"; exit 1 ;; esac

for cxx in g++ clang++; do
  PC_PREFIX=/usr bash "$here/consumers.sh" "$prefix" "$libdir" "$version" "$cxx"
done
echo "the Debian layout's libraries hold machine code and link with g++ and clang++: ok"
