#!/usr/bin/env bash
# streaming.sh TOKSCAN: the input read as a stream: a pipe's report comes
# as its lines do, memory stays far below the input's size, and a small
# stack is enough, on one thread and on several.
set -u -o pipefail
tokscan=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

pass() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }

# A pipe that stays open after its first line: the line's report is out
# before the pipe closes.  The pipe is held open until the report shows (or
# two minutes pass), so a slow machine cannot make a correct run fail.
mkfifo "$scratch/fifo"
for threads in 1 4; do
  TOKSCAN_THREADS=$threads "$tokscan" /dev/stdin <"$scratch/fifo" >"$scratch/pipe" &
  reader=$!
  exec 3>"$scratch/fifo"
  printf 'a\n' >&3
  for _ in $(seq 1200); do
    [ "$(cat "$scratch/pipe")" == $'tokentype = 3, token = a\nend of line' ] && break
    sleep 0.1
  done
  if [ "$(cat "$scratch/pipe")" == $'tokentype = 3, token = a\nend of line' ]; then
    pass "a pipe's first line is reported before it closes ($threads threads)"
  else
    fail "a pipe's first line is reported before it closes ($threads threads): got $(od -c "$scratch/pipe" | head -3)"
  fi
  exec 3>&-
  wait "$reader"
done

# 160 MB of comment lines: one "end of line" each, whatever the threads.
lines=$((160 * 1000 * 1000 / 15))
yes '// short line.' | head -n "$lines" >"$scratch/lines"
want=$(yes 'end of line' | head -n "$lines" | sha256sum)

if [ -n "${TOKSCAN_SANITIZED:-}" ]; then
  echo "skip memory and stack limits: a sanitizer's runtime needs more of both"
  [ "$failures" -eq 0 ]
  exit
fi

# under NAME LIMIT THREADS [INPUT WANT [OPTION...]]: the report of INPUT
# (the lines) under a ulimit option, against the sum WANT.
under() {
  local name=$1 limit=$2 threads=$3 input=${4:-$scratch/lines} sum=${5:-$want}
  local options=("${@:6}")
  local got
  got=$( (ulimit $limit && TOKSCAN_THREADS=$threads "$tokscan" "${options[@]}" "$input") | sha256sum)
  if [ "$got" == "$sum" ]; then
    pass "$name ($threads threads)"
  else
    fail "$name ($threads threads)"
  fi
}

# An address space of 100 MiB, well below the input's size.
for threads in 1 2 15; do
  under "160 MB under a 100 MiB address-space limit" "-v 102400" "$threads"
done

# 26 MB of short lines of tokens under 100 and 300 MiB: the same report at
# every thread count, whatever number of workers the limit lets start (the
# workers share one budget, so many threads need no more than a few).  The
# same for the summary, of one file and of a list of 40: each thread's
# identifier tables are the budget's too.
yes 'alpha 12 {x} "s" 0x1F 2.5' | head -c 26000000 >"$scratch/tokens"
tokens=$(TOKSCAN_THREADS=1 "$tokscan" "$scratch/tokens" | sha256sum)
yes 'int x = 0x1F; "s" {} // c' | head -c 26000000 >"$scratch/summed"
mkdir "$scratch/parts"
split -n l/40 -d "$scratch/summed" "$scratch/parts/part"
printf '%s\n' "$scratch"/parts/part* >"$scratch/names"
summary=$(TOKSCAN_THREADS=1 "$tokscan" --summary --top=5 "$scratch/summed" | sha256sum)
list_summary=$(TOKSCAN_THREADS=1 "$tokscan" --summary --top=5 --files-from="$scratch/names" |
  sha256sum)
for limit in 100 300; do
  for threads in 1 8 32 64 128 256 1024; do
    under "26 MB of tokens under a $limit MiB address-space limit" "-v $((limit * 1024))" \
      "$threads" "$scratch/tokens" "$tokens"
    under "the summary of 26 MB under a $limit MiB address-space limit" "-v $((limit * 1024))" \
      "$threads" "$scratch/summed" "$summary" --summary --top=5
    under "the summary of a list of 40 files under a $limit MiB address-space limit" \
      "-v $((limit * 1024))" "$threads" --files-from="$scratch/names" "$list_summary" \
      --summary --top=5
  done
done

# Under 40 and 60 MiB, 64 threads may find too little memory for the
# summary: then they say so, with status 1, and are never killed by a
# signal.
for limit in 40 60; do
  for _ in 1 2 3; do
    (ulimit -v $((limit * 1024)) && TOKSCAN_THREADS=64 exec "$tokscan" --summary --top=5 \
      "$scratch/summed") >"$scratch/short" 2>/dev/null
    status=$?
    if { [ "$status" -eq 0 ] && [ "$(sha256sum <"$scratch/short")" == "$summary" ]; } ||
      { [ "$status" -eq 1 ] && [ "$(cat "$scratch/short")" == "Out of memory" ]; }; then
      pass "the summary under a $limit MiB address-space limit: whole, or out of memory (64 threads)"
    else
      fail "the summary under a $limit MiB address-space limit: status $status (64 threads)"
    fi
  done
done

# 8 lines of 8 MiB under 100 MiB, read in ranges, from a pipe and in JSON
# Lines (read in order): a long line is read by one worker at a time, so
# several threads need no more than one.
for _ in 1 2 3 4 5 6 7 8; do
  head -c 8M /dev/zero | tr '\0' x
  printf ' 1\n'
done >"$scratch/long-lines"
long=$(TOKSCAN_THREADS=1 "$tokscan" "$scratch/long-lines" | sha256sum)
long_json=$(TOKSCAN_THREADS=1 "$tokscan" --format=jsonl "$scratch/long-lines" | sha256sum)
for threads in 1 8 15; do
  under "8 lines of 8 MiB under a 100 MiB address-space limit" "-v 102400" "$threads" \
    "$scratch/long-lines" "$long"
  under "8 lines of 8 MiB from a pipe under a 100 MiB address-space limit" "-v 102400" \
    "$threads" /dev/stdin "$long" <"$scratch/long-lines"
  under "8 lines of 8 MiB in JSON Lines under a 100 MiB address-space limit" "-v 102400" \
    "$threads" "$scratch/long-lines" "$long_json" --format=jsonl
done

# A 32 KiB stack: far below the usual 8 MiB, yet above what the dynamic
# loader itself needs.  Below about 20 KiB even /bin/cat dies now and then,
# since the kernel starts the stack at a random offset inside the limit, so a
# smaller limit would test the machine's luck rather than tokscan.
for threads in 1 8; do
  under "a 32 KiB stack" "-s 32" "$threads"
done

[ "$failures" -eq 0 ]
