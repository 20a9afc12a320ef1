#!/usr/bin/env bash
# large-inputs.sh TOKSCAN: sizes past 32 bits, end to end.  Needs about 7 GB
# of disk in $TMPDIR and 7 GB of memory, and a few minutes.
#   - a file of more than 4 GiB of short lines ending with a distinctive
#     line: its whole report is compared, by digest;
#   - a single identifier longer than 2 GiB, reported whole.
set -u -o pipefail
tokscan=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# same NAME GOT WANT: compares two "digest size" strings.
same() {
  if [ "$2" == "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1: report $2, expected $3"
    failures=$((failures + 1))
  fi
}

# digest: the SHA-256 and byte count of standard input.
digest() { tee >(wc -c >"$scratch/count") | sha256sum | cut -d' ' -f1; }

# More than 4 GiB of 15-byte comment lines, then a line of real tokens.
lines=$(( (1 << 32) / 15 + 1000 ))
last="last 0x7F 'z' 2.5"
{ yes '// short line.' | head -n "$lines"; printf '%s\n' "$last"; } >"$scratch/many-lines"
echo "many-lines: $(stat -c %s "$scratch/many-lines") bytes"
last_report=$'tokentype = 3, token = last\ntokentype = 4, token = 0x7F\ntokentype = 7, token = z\ntokentype = 5, token = 2.5\nend of line\n'
want="$( { yes 'end of line' | head -n "$lines"; printf '%s' "$last_report"; } | digest) $(cat "$scratch/count")"
got="$("$tokscan" "$scratch/many-lines" | digest) $(cat "$scratch/count")"
status=${PIPESTATUS[0]}
same "a file of more than 4 GiB (status $status)" "$got" "$want"
[ "$status" -eq 0 ] || failures=$((failures + 1))
# The same under an address space of 1 GiB: read as a stream, the file
# needs a small part of it.
got="$( (ulimit -v $((1 << 20)) && "$tokscan" "$scratch/many-lines") | digest) $(cat "$scratch/count")"
same "a file of more than 4 GiB under a 1 GiB address-space limit" "$got" "$want"
rm -f "$scratch/many-lines"

# One identifier of 2 GiB and 17 bytes.
length=$(( (1 << 31) + 17 ))
{ head -c "$length" /dev/zero | tr '\0' i; printf '\n'; } >"$scratch/long-identifier"
want="$( { printf 'tokentype = 3, token = '; head -c "$length" /dev/zero | tr '\0' i; printf '\nend of line\n'; } | digest) $(cat "$scratch/count")"
got="$("$tokscan" "$scratch/long-identifier" | digest) $(cat "$scratch/count")"
status=${PIPESTATUS[0]}
same "an identifier of more than 2 GiB (status $status)" "$got" "$want"
[ "$status" -eq 0 ] || failures=$((failures + 1))

[ "$failures" -eq 0 ]
