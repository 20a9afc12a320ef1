#!/usr/bin/env bash
# command-line.sh TOKSCAN: the program's behaviour at its edges: arguments,
# files that cannot be opened or read, and a report that cannot be written.
set -u
tokscan=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# check NAME STATUS STDOUT STDERR: compares the last run's results, kept in
# $scratch/out, $scratch/err and $status, with the expected ones.
check() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  local out err
  out=$(cat "$scratch/out"; echo x); out=${out%x}
  err=$(cat "$scratch/err"; echo x); err=${err%x}
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ] || [ "$err" != "$want_err" ]; then
    echo "FAIL $name: status $status (want $want_status)"
    printf '  stdout: %q\n  want:   %q\n' "$out" "$want_out"
    printf '  stderr: %q\n  want:   %q\n' "$err" "$want_err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

run() { "$@" >"$scratch/out" 2>"$scratch/err"; status=$?; }

printf 'a b\n' >"$scratch/ab"
report_ab=$'tokentype = 3, token = a\ntokentype = 3, token = b\nend of line\n'

run "$tokscan"
check "no argument" 0 "" ""

run "$tokscan" "$scratch/ab" "$scratch/does-not-exist"
check "arguments after the first are ignored" 0 "$report_ab" ""

run "$tokscan" "$scratch/does-not-exist"
check "missing file" 1 $'Couldn\'t open input file\n' ""

run "$tokscan" ""
check "empty path" 1 $'Couldn\'t open input file\n' ""

run "$tokscan" "$scratch"
check "directory" 1 $'Couldn\'t read input file\n' ""

if [ -w /dev/full ]; then
  "$tokscan" "$scratch/ab" >/dev/full 2>"$scratch/err"; status=$?
  : >"$scratch/out"
  check "report to a full device" 1 "" $'Couldn\'t write output\n'
fi

[ "$failures" -eq 0 ]
