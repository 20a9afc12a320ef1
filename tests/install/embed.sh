#!/usr/bin/env bash
# embed.sh BUILD LIBDIR VERSION CXX CXXFLAGS LDFLAGS: installs the build into
# a scratch prefix, checks the installed files where the build's layout
# (CMAKE_INSTALL_LIBDIR) puts them, builds examples/embed against the
# installed package (with the build's own compiler and flags) and checks its
# counts against the installed tokscan's report on every end-to-end fixture,
# then builds and runs the other consumers (consumers.sh).
set -euo pipefail
export LC_ALL=C  # the report is bytes: lengths and offsets below count bytes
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
  include/tokscan/event.h include/tokscan/identifier_count.h include/tokscan/scanner.h include/tokscan/text_buffer.h include/tokscan/tokscan.h \
  include/tokscan/version.h \
  "$libdir/cmake/tokscan/tokscanConfig.cmake" "$libdir/pkgconfig/tokscan.pc"; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
for library in tokscan tokscan_scanner tokscan_buffer; do
  compgen -G "$prefix/$libdir/lib$library.*" >/dev/null || { echo "not installed: $libdir/lib$library"; exit 1; }
done
# The second copy of the copyright and changelog is the development
# package's; a plain install has one.
[ ! -e "$prefix/share/doc/libtokscan-dev" ] || { echo "plain install holds share/doc/libtokscan-dev"; exit 1; }

cmake -S "$source/examples/embed" -B "$scratch/embed" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$scratch/embed" >/dev/null

# Drops from $rest a token's text and the `end` that closes it.  A string's
# or an error's text may hold line feeds (a decoded \n) and apostrophes, so
# it ends at the first `end` after which a report line begins, or the
# report ends.  (A text that itself holds a line feed and then the start of
# a report line cannot be told from two report lines; no fixture has one.)
skip_text() {
  local end=$1
  while :; do
    case $rest in
      *"$end"*) rest=${rest#*"$end"} ;;
      *) echo "a token's text runs to the end of the report"; return 1 ;;
    esac
    case $rest in
      "" | "end of line"$'\n'* | "tokentype = "[3-9]", token = "* | "error token! '"*) return 0 ;;
    esac
  done
}

# The counts of a report, in count_tokens's format.  Identifiers, numbers and
# braces hold no line feed, and a character is one byte.
report_counts() {
  local -A n=([3]=0 [4]=0 [5]=0 [6]=0 [7]=0 [8]=0 [9]=0 [eol]=0 [error]=0)
  local type
  rest=$(cat "$1" && printf x)
  rest=${rest%x}
  while [ -n "$rest" ]; do
    case $rest in
      "end of line"$'\n'*)
        rest=${rest#"end of line"$'\n'}
        n[eol]=$((n[eol] + 1)) ;;
      "tokentype = "[3-9]", token = "*)
        type=${rest:12:1}
        rest=${rest:23}
        case $type in
          6) skip_text $'\n' ;;
          7) rest=${rest:2} ;;
          *) rest=${rest#*$'\n'} ;;
        esac
        n[$type]=$((n[$type] + 1)) ;;
      "error token! '"*)
        rest=${rest:14}
        skip_text "'"$'\n'
        n[error]=$((n[error] + 1)) ;;
      *) echo "not a report line: ${rest:0:40}"; return 1 ;;
    esac
  done
  printf '%-12s %s\n' identifier "${n[3]}" integer "${n[4]}" float "${n[5]}" string "${n[6]}" \
    char "${n[7]}" "left brace" "${n[8]}" "right brace" "${n[9]}" \
    "end of line" "${n[eol]}" error "${n[error]}" lines $((n[eol] + n[error]))
}

fixtures=("$source"/tests/e2e/fixtures/*.in)
for input in "${fixtures[@]}"; do
  name=$(basename "$input" .in)
  "$prefix/bin/tokscan" "$input" >"$scratch/report"
  cmp "$scratch/report" "${input%.in}.out"
  report_counts "$scratch/report" >"$scratch/expected"
  "$scratch/embed/count_tokens" "$input" >"$scratch/counts"
  diff "$scratch/expected" "$scratch/counts" || { echo "count_tokens on $name differs"; exit 1; }
done
bash "$here/consumers.sh" "$prefix" "$libdir" "$version" "$cxx" "$cxxflags" "$ldflags"
echo "installed files, the installed tokscan, count_tokens on ${#fixtures[@]} fixtures and the consumers: ok"
