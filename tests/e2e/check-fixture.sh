#!/usr/bin/env bash
# check-fixture.sh TOKSCAN NAME.in: runs TOKSCAN on NAME.in and compares its
# standard output with NAME.out byte for byte and its exit status with
# NAME.status (0 when that file is absent).  Standard error must stay empty.
set -u
tokscan=$1
input=$2
base=${input%.in}
expected_status=0
[ -f "$base.status" ] && expected_status=$(cat "$base.status")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$tokscan" "$input" >"$scratch/out" 2>"$scratch/err"
status=$?

failed=0
if ! cmp -s "$scratch/out" "$base.out"; then
  echo "stdout differs from $base.out:"
  diff <(od -c "$base.out") <(od -c "$scratch/out") | head -40
  failed=1
fi
if [ "$status" != "$expected_status" ]; then
  echo "exit status $status, expected $expected_status"
  failed=1
fi
if [ -s "$scratch/err" ]; then
  echo "unexpected stderr:"; head -5 "$scratch/err"
  failed=1
fi
exit $failed
