#!/usr/bin/env bash
# sample.sh TOKSCAN SAMPLE: the README's first command, on the bundled
# example, must look like ordinary code's report to a newcomer: status 0,
# nothing on standard error, no error token, and a token of every type.
set -u
tokscan=$1
sample=$2
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
report=$("$tokscan" "$sample" 2>"$errors") || { echo "status $? on $sample"; exit 1; }
failed=0
if [ -s "$errors" ]; then
  echo "standard error on $sample:"; cat "$errors"
  failed=1
fi
if grep -n '^error token!' <<<"$report"; then
  echo "an error token in the report of $sample"
  failed=1
fi
for type in 3 4 5 6 7 8 9; do
  if ! grep -q "^tokentype = $type, token = " <<<"$report"; then
    echo "no token of type $type in the report of $sample"
    failed=1
  fi
done
if ! grep -qx 'end of line' <<<"$report"; then
  echo "no end of line in the report of $sample"
  failed=1
fi
exit $failed
