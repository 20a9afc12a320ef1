#!/usr/bin/env bash
# check-fixture.sh TOKSCAN NAME.in [jsonl]: runs TOKSCAN on NAME.in and
# compares its standard output with NAME.out byte for byte and its exit
# status with NAME.status (0 when that file is absent).  With `jsonl`, runs
# TOKSCAN --format=jsonl NAME.in and compares with NAME.jsonl instead.
# Standard error must stay empty.
set -u
tokscan=$1
input=$2
format=${3:-report}
base=${input%.in}
expected_status=0
[ -f "$base.status" ] && expected_status=$(cat "$base.status")
if [ "$format" = jsonl ]; then
  command=("$tokscan" --format=jsonl "$input")
  expected=$base.jsonl
else
  command=("$tokscan" "$input")
  expected=$base.out
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"${command[@]}" >"$scratch/out" 2>"$scratch/err"
status=$?

failed=0
if ! cmp -s "$scratch/out" "$expected"; then
  echo "stdout differs from $expected:"
  diff <(od -c "$expected") <(od -c "$scratch/out") | head -40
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
