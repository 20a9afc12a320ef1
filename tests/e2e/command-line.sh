#!/usr/bin/env bash
# command-line.sh TOKSCAN: the program's behaviour at its edges: arguments,
# files that cannot be opened or read, a report that cannot be written, and
# each of those fatal ends on several threads.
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

# check_file NAME STATUS STDOUT_FILE STDERR: the same, for a large standard
# output kept in a file.
check_file() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  local err
  err=$(cat "$scratch/err"; echo x); err=${err%x}
  if [ "$status" != "$want_status" ] || ! cmp -s "$scratch/out" "$want_out" ||
    [ "$err" != "$want_err" ]; then
    echo "FAIL $name: status $status (want $want_status)"
    cmp "$scratch/out" "$want_out" | sed 's/^/  /'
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

"$tokscan" "$scratch/ab" >&- 2>"$scratch/err"; status=$?
: >"$scratch/out"
check "standard output closed" 1 "" $'Couldn\'t write output\n'

run "$tokscan" "$scratch/$(printf 'n%.0s' $(seq 5000))"
check "path too long for the system" 1 $'Couldn\'t open input file\n' ""

# A FIFO whose writer closes it without writing: an empty file.  Without a
# writer the open would block, so one is started first; a run that still
# blocks is ended and the check skipped.
mkfifo "$scratch/fifo"
( : >"$scratch/fifo" ) &
timeout 10 "$tokscan" "$scratch/fifo" >"$scratch/out" 2>"$scratch/err"; status=$?
wait
if [ "$status" -eq 124 ]; then
  echo "skip FIFO with nothing written: blocked"
else
  check "FIFO with nothing written" 0 "" ""
fi

# Several threads: files large enough to be cut into pieces, each piece's
# report reaching standard output in file order.
threads=4
yes 'a // a comment that makes the line longer than its report' | head -n 60000 \
  >"$scratch/short-lines"
yes $'tokentype = 3, token = a\nend of line' | head -n 120000 >"$scratch/short-lines.report"

TOKSCAN_THREADS=$threads run "$tokscan" "$scratch/short-lines"
check_file "several threads: the one-thread report" 0 "$scratch/short-lines.report" ""

{ cat "$scratch/short-lines"; printf '\0b\nc\n'; cat "$scratch/short-lines"; } >"$scratch/late-nul"
TOKSCAN_THREADS=$threads run "$tokscan" "$scratch/late-nul"
check_file "several threads: a NUL at a line's start late in the file ends the report" 0 \
  "$scratch/short-lines.report" ""

# A failed write: the message once, status 1, and no thread left running
# (a run that hangs is ended by timeout, status 124).
if [ -w /dev/full ]; then
  TOKSCAN_THREADS=$threads timeout 60 "$tokscan" "$scratch/short-lines" >/dev/full \
    2>"$scratch/err"; status=$?
  : >"$scratch/out"
  check "several threads: report to a full device" 1 "" $'Couldn\'t write output\n'
fi

TOKSCAN_THREADS=$threads timeout 60 "$tokscan" "$scratch/short-lines" >&- 2>"$scratch/err"
status=$?
: >"$scratch/out"
check "several threads: standard output closed" 1 "" $'Couldn\'t write output\n'

# Memory: an address-space limit that the file's text cannot fit in.  The
# sanitizers reserve far more address space than any limit here allows, so
# their builds skip these.
if [ -z "${TOKSCAN_SANITIZED:-}" ]; then
  limit_kib=$((160 * 1024))
  truncate -s 200M "$scratch/big-zeros"
  run bash -c "ulimit -v $limit_kib; exec \"\$0\" \"\$1\"" "$tokscan" "$scratch/big-zeros"
  check "out of memory loading a file" 1 $'Out of memory\n' ""

  run bash -c "ulimit -v $limit_kib; head -c 200M /dev/zero | \"\$0\" /dev/stdin" "$tokscan"
  check "out of memory loading a pipe" 1 $'Out of memory\n' ""

  # The text fits, its long second line does not fit beside it: the report
  # of the first line stays, then the message.
  { printf 'a\n'; head -c 90M /dev/zero | tr '\0' b; } >"$scratch/long-second-line"
  run bash -c "ulimit -v $limit_kib; exec \"\$0\" \"\$1\"" "$tokscan" "$scratch/long-second-line"
  check "out of memory on a long line keeps the report so far" 1 \
    $'tokentype = 3, token = a\nend of line\nOut of memory\n' ""

  # The same on several threads, the long line in a piece of its own
  # between pieces of short lines: the report of the lines before it, the
  # message, and nothing of the lines after it.  (The limit leaves room for
  # the threads' stacks beside the text.)
  { cat "$scratch/short-lines"; head -c 90M /dev/zero | tr '\0' b; printf '\n'
    cat "$scratch/short-lines"; } >"$scratch/long-middle-line"
  { cat "$scratch/short-lines.report"; printf 'Out of memory\n'; } >"$scratch/long-middle-line.report"
  run bash -c "ulimit -v $((200 * 1024)); TOKSCAN_THREADS=$threads exec \"\$0\" \"\$1\"" "$tokscan" \
    "$scratch/long-middle-line"
  check_file "several threads: out of memory on a long line keeps the report before it" 1 \
    "$scratch/long-middle-line.report" ""
fi

[ "$failures" -eq 0 ]
