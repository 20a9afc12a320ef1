#!/usr/bin/env bash
# many-files.sh TOKSCAN FIXTURES: many files in one run (--each,
# --files0-from, --files-from): the output is each file's header and then
# exactly what the one-file command prints for it, in list order, at every
# thread count; files that cannot be opened or read are named on standard
# error and give status 1 while the run goes on; names that could drive a
# terminal are escaped there; --progress writes only on standard error.
set -u
tokscan=$(realpath "$1")
fixtures=$(realpath "$2")
scratch=$(mktemp -d)
trap 'chmod -R u+rwx "$scratch"; rm -rf "$scratch"' EXIT
failures=0

fail() { echo "FAIL $1"; failures=$((failures + 1)); }

# check NAME STATUS EXPECTED_STDOUT_FILE EXPECTED_STDERR_FILE: the last
# run's $status, $scratch/out and $scratch/err against the expected.
check() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  if [ "$status" != "$want_status" ] || ! cmp -s "$scratch/out" "$want_out" ||
    ! cmp -s "$scratch/err" "$want_err"; then
    fail "$name: status $status (want $want_status)"
    diff <(od -c "$want_out") <(od -c "$scratch/out") | head -10 | sed 's/^/  out /'
    diff "$want_err" "$scratch/err" | head -10 | sed 's/^/  err /'
  else
    echo "ok   $name"
  fi
}

run() { "$@" >"$scratch/out" 2>"$scratch/err"; status=$?; }

# The header of a file: its name with \, LF and CR escaped, and the other
# ASCII controls as \xHH (the names here hold no other byte that needs it).
header() {
  printf '%s' "$1" | LC_ALL=C perl -0777 -ne \
    's/\\/\\\\/g; s/\n/\\n/g; s/\r/\\r/g; s/([\x00-\x1f\x7f])/sprintf("\\x%02x", ord $1)/ge;
     print "==> $_ <==\n"'
}

# expect_json NAME...: the one-file JSON Lines of the names, in order, each
# object starting with the name (one that needs no escape).
expect_json() {
  local name
  for name in "$@"; do
    named_json "\"file\":\"$name\"" "$name"
  done
}

# named_json KEYS NAME: the one-file JSON Lines of NAME as a list gives
# them, every object starting with KEYS (its "file", and "file_bytes"
# where the name is not UTF-8), then its "file end" object: the lines up
# to its last object's (the one before, when a NUL at a line's start
# ended it), 0 when it has none.
named_json() {
  local keys=$1 out last lines=0 ended=
  out=$("$tokscan" --format=jsonl -- "$2" 2>/dev/null)
  [ -z "$out" ] || printf '%s\n' "$out" | sed "s|^{|{${keys//\\/\\\\},|"
  last=$(tail -n 1 <<<"$out")
  if [ -n "$last" ]; then
    lines=$(sed -E 's/^\{"line":([0-9]+).*/\1/' <<<"$last")
    if [[ $last == *'"type":"nul end"'* ]]; then
      lines=$((lines - 1)) ended=',"ended":"NUL byte at the start of a line"'
    fi
  fi
  printf '{%s,"type":"file end","lines":%d%s}\n' "$keys" "$lines" "$ended"
}

# unreadable KEYS MESSAGE REASON: the objects of a listed file that cannot
# be opened or read.
unreadable() {
  printf '{%s,"type":"unreadable","error":"%s","reason":"%s"}\n' "$1" "$2" "$3"
  printf '{%s,"type":"file end","lines":0}\n' "$1"
}

# expect_one NAME...: the headers and one-file outputs of the names, in order.
expect_one() {
  local name
  for name in "$@"; do
    header "$name"
    "$tokscan" -- "$name" 2>/dev/null
  done
}

# feed_fifo [DELAY [FIFO]]: writes one line into the FIFO (./fifo) once a
# reader opens it, after DELAY seconds, in the background; a writer that no
# run opened gives up.
feed_fifo() {
  timeout 30 sh -c 'sleep "$1"; printf "f\n" >"$2"' sh "${1:-0}" "${2:-fifo}" &
}

: >"$scratch/no-err"

# ---- The fixtures, and a file large enough for several threads ----
names=()
for input in "$fixtures"/*.in; do names+=("$input"); done
{ printf 'a'; head -c 6M /dev/zero | tr '\0' ' '; printf 'b\r\nc\n'; } >"$scratch/wide"
names+=("$scratch/wide" "${names[0]}")
expect_one "${names[@]}" >"$scratch/fixtures.out"
printf '%s\0' "${names[@]}" >"$scratch/fixtures.list0"
printf '%s\n' "${names[@]}" >"$scratch/fixtures.list"
for threads in 1 2 8; do
  export TOKSCAN_THREADS=$threads
  run "$tokscan" --each "${names[@]}"
  check "fixtures, --each, $threads threads" 0 "$scratch/fixtures.out" "$scratch/no-err"
  run "$tokscan" --files0-from="$scratch/fixtures.list0"
  check "fixtures, --files0-from=LIST, $threads threads" 0 "$scratch/fixtures.out" "$scratch/no-err"
  run "$tokscan" --files0-from=- <"$scratch/fixtures.list0"
  check "fixtures, --files0-from=-, $threads threads" 0 "$scratch/fixtures.out" "$scratch/no-err"
  run "$tokscan" --files-from - <"$scratch/fixtures.list"
  check "fixtures, --files-from -, $threads threads" 0 "$scratch/fixtures.out" "$scratch/no-err"
done
unset TOKSCAN_THREADS

# JSON Lines: no headers, every object names its file.
expect_json "${names[@]}" >"$scratch/fixtures.jsonl"
for threads in 1 2 8; do
  TOKSCAN_THREADS=$threads run "$tokscan" --format=jsonl --files0-from="$scratch/fixtures.list0"
  check "fixtures in JSON Lines, $threads threads" 0 "$scratch/fixtures.jsonl" "$scratch/no-err"
done

# A pipe that never holds the whole list: names arrive while files are reported.
run bash -c 'for n in "$@"; do printf "%s\0" "$n"; sleep 0.01; done | "$0" --files0-from=-' \
  "$tokscan" "${names[@]}"
check "fixtures, names arriving slowly on a pipe" 0 "$scratch/fixtures.out" "$scratch/no-err"

# ---- Names of every kind, and files that cannot be opened or read ----
cd "$scratch" || exit 1
printf 'a b\n' >ok
printf 'x\n\0y\nz\n' >nul
printf 's p\n' >'with space'
printf 'l f\n' >$'line\nfeed'
printf 'c r\n' >$'carriage\rreturn'
printf 'b s\n' >'back\slash'
printf 'd d\n' >--dashes
printf 'h y\n' >-
mkdir folder
mkfifo fifo
esc=$'e\e[31mred'

# The entries and what each gives: its stdout after the header, and its
# line on standard error (none for a file reported).
entries=(ok missing folder "" 'with space' $'line\nfeed' $'carriage\rreturn' 'back\slash'
  --dashes nul ok/x fifo "$esc" ok)
printf '%s\0' "${entries[@]}" >list0
{
  for name in "${entries[@]}"; do
    header "$name"
    case $name in
      "") printf "Couldn't open input file\n" ;;
      fifo) printf 'tokentype = 3, token = f\nend of line\n' ;;
      *) "$tokscan" -- "$name" ;;
    esac
  done
} >mixed.out 2>/dev/null
cat >mixed.err <<'ERR'
tokscan: 'missing': Couldn't open input file: No such file or directory
tokscan: 'folder': Couldn't read input file: Is a directory
tokscan: '': Couldn't open input file: invalid zero-length file name
tokscan: 'ok/x': Couldn't open input file: Not a directory
tokscan: 'e\x1b[31mred': Couldn't open input file: No such file or directory
ERR
for threads in 1 8; do
  feed_fifo
  TOKSCAN_THREADS=$threads run timeout 20 "$tokscan" --files0-from=list0
  wait
  check "missing, folder, empty, odd names, FIFO, $threads threads" 1 mixed.out mixed.err
done
if LC_ALL=C grep -q $'\e' "$scratch/err"; then
  fail "an escape sequence in a name reached standard error raw"
fi

# The same names on the command line; '--' ends the options before --dashes.
feed_fifo
run timeout 20 "$tokscan" --each -- "${entries[@]}"
wait
check "the same names with --each" 1 mixed.out mixed.err

# Names that could drive a terminal reach standard output escaped, as on
# standard error: ESC, BEL, DEL, U+009B (CSI where C1 is obeyed), TAB and a
# lone 0xFF byte.
drive=($'esc\e[31m' $'bel\a' $'del\x7f' $'csi\xc2\x9b' $'tab\t' $'ff\xff')
shown=('esc\x1b[31m' 'bel\x07' 'del\x7f' 'csi\xc2\x9b' 'tab\x09' 'ff\xff')
for name in "${drive[@]}"; do printf 'd\n' >"$name"; done
printf '==> %s <==\ntokentype = 3, token = d\nend of line\n' "${shown[@]}" >drive.out
run "$tokscan" --each "${drive[@]}"
check "names with ESC, BEL, DEL, U+009B, TAB and 0xFF: headers escaped" 0 drive.out no-err
rm -- "${drive[@]}"

# The same failures in JSON Lines: an object of their own, with the reason.
bad=$'bad\xff'
printf 'h\n' >"$bad"
printf '%s\0' ok missing folder "" $'line\nfeed' "$bad" nul ok/x >json.list0
{
  expect_json ok
  unreadable '"file":"missing"' "Couldn't open input file" "No such file or directory"
  unreadable '"file":"folder"' "Couldn't read input file" "Is a directory"
  unreadable '"file":""' "Couldn't open input file" "invalid zero-length file name"
  named_json '"file":"line\nfeed"' $'line\nfeed'
  named_json $'"file":"bad\xef\xbf\xbd","file_bytes":"YmFk/w=="' "$bad"
  expect_json nul
  unreadable '"file":"ok/x"' "Couldn't open input file" "Not a directory"
} >json.out
grep -v -e "'e" -e "'fifo" mixed.err >json.err
run "$tokscan" --format=jsonl --files0-from=json.list0
check "failures and odd names in JSON Lines" 1 json.out json.err

# In a list read from standard input, "-" names no file; elsewhere it is one.
printf 'ok\0-\0ok\0' >dash.list
{ expect_one ok; header -; printf "Couldn't open input file\n"; expect_one ok; } >dash-stdin.out
printf "tokscan: '-': Couldn't open input file: no file name of '-' allowed in a list read from standard input\n" \
  >dash-stdin.err
run "$tokscan" --files0-from=- <dash.list
check "'-' in a list read from standard input" 1 dash-stdin.out dash-stdin.err
expect_one ok - ok >dash-file.out
run "$tokscan" --files0-from=dash.list
check "'-' in a list read from a file is the file -" 0 dash-file.out no-err

# One name a line: a name may hold anything but a line feed; the last line
# needs none.
printf 'ok\n\nwith space\ncarriage\rreturn\nnul\nok' >lines.list
{ expect_one ok; header ""; printf "Couldn't open input file\n"
  expect_one 'with space' $'carriage\rreturn' nul ok; } >lines.out
printf "tokscan: '': Couldn't open input file: invalid zero-length file name\n" >lines.err
run "$tokscan" --files-from=lines.list
check "--files-from: one name a line, an empty line an error" 1 lines.out lines.err

# A list with CR LF line ends names files whose names end in CR: every one
# fails, and the first failure says why once.
printf 'ok\r\nok\r\n' >crlf.list
{ for i in 1 2; do header $'ok\r'; printf "Couldn't open input file\n"; done; } >crlf.out
cat >crlf.err <<'ERR'
tokscan: 'ok\x0d': Couldn't open input file: No such file or directory
tokscan: note: --files-from ends each name at a line feed alone, so a list with CR LF line ends gives names ending in \x0d
tokscan: 'ok\x0d': Couldn't open input file: No such file or directory
ERR
run "$tokscan" --files-from=crlf.list
check "--files-from with CR LF line ends: the reason said once" 1 crlf.out crlf.err

# Read failures that bite for root too, and permissions where they bite.
expect_one /proc/self/mem >proc.out
printf "tokscan: '/proc/self/mem': Couldn't read input file: Input/output error\n" >proc.err
if [ -r /proc/self/mem ]; then
  run "$tokscan" --each /proc/self/mem
  check "a read error" 1 proc.out proc.err
fi
printf 'n o\n' >unreadable
chmod 000 unreadable
if [ "$(id -u)" != 0 ]; then
  expect_one unreadable ok >unreadable.out
  printf "tokscan: 'unreadable': Couldn't open input file: Permission denied\n" >unreadable.err
  run "$tokscan" --each unreadable ok
  check "an unreadable file" 1 unreadable.out unreadable.err
else
  echo "skip an unreadable file: root reads it"
fi

# The list itself.
: >empty.out
printf "tokscan: 'no-list': Couldn't open the list of files: No such file or directory\n" >nolist.err
run "$tokscan" --files0-from=no-list
check "a list that cannot be opened" 1 empty.out nolist.err
printf "tokscan: 'folder': Couldn't read the list of files: Is a directory\n" >folderlist.err
run "$tokscan" --files0-from=folder
check "a list that cannot be read" 1 empty.out folderlist.err
: >empty.list
run "$tokscan" --files0-from=empty.list
check "an empty list" 0 empty.out no-err

# ---- Ends of the whole run ----
if [ -w /dev/full ]; then
  printf "tokscan: Couldn't write output\n" >full.err
  : >out
  "$tokscan" --each ok ok missing >/dev/full 2>err; status=$?
  check "standard output a full device" 1 empty.out full.err
  TOKSCAN_THREADS=4 timeout 60 "$tokscan" --files0-from="$scratch/fixtures.list0" >/dev/full 2>err
  status=$?
  check "standard output a full device, 4 threads" 1 empty.out full.err
fi

# The forms of a list's output: the report, and the summary's two.
forms=("" "--summary" "--summary --format=jsonl")

# A FIFO that nobody opens, listed after files whose report cannot be
# written: the run ends at once with the message, on every thread count (a
# worker waiting on the FIFO sees the stop).
if [ -w /dev/full ]; then
  mkfifo lonely
  for threads in 1 3 8 64; do
    for form in "${forms[@]}"; do
      # shellcheck disable=SC2086 # the form's options, split
      TOKSCAN_THREADS=$threads timeout 60 "$tokscan" $form --each ok "$scratch/wide" ok lonely ok \
        >/dev/full 2>err
      status=$?
      check "a FIFO nobody opens after a failed output, ${form:-report}, $threads threads" 1 \
        empty.out full.err
    done
  done
  rm lonely
fi

# Memory that runs out ends the whole run, after everything before it: the
# first file, then the second's report up to its long line, a string
# literal whose content the token must hold.  (The limit leaves no room for
# that; the sanitizers reserve more than it allows.)
if [ -z "${TOKSCAN_SANITIZED:-}" ]; then
  { printf 'a\n"'; head -c 90M /dev/zero | tr '\0' b; } >long-line
  { expect_one ok; header long-line; printf 'tokentype = 3, token = a\nend of line\nOut of memory\n'; } \
    >memory.out
  run bash -c "ulimit -v $((160 * 1024)); exec \"\$0\" --each ok long-line ok" "$tokscan"
  check "out of memory ends the whole run" 1 memory.out no-err
  rm long-line
fi

# The report of the files before a FIFO whose writer has not come is out
# before the wait for it, on every thread count; so are a summary's rows.
mkfifo slow
for form in "${forms[@]}"; do
  if [ -z "$form" ]; then
    expect_one ok ok >before.out
  else
    # Without the total: the header (in the table) and the rows of the two.
    # shellcheck disable=SC2086
    "$tokscan" $form --each ok ok | head -n "$([ "$form" = --summary ] && echo 3 || echo 2)" \
      >before.out
  fi
  for threads in 1 2 3 8 64; do
    # shellcheck disable=SC2086
    TOKSCAN_THREADS=$threads timeout 120 "$tokscan" $form --each ok ok slow >out 2>err &
    pid=$!
    for _ in $(seq 600); do
      cmp -s <(head -c "$(wc -c <before.out)" out) before.out && break
      sleep 0.1
    done
    if cmp -s <(head -c "$(wc -c <before.out)" out) before.out; then
      echo "ok   the files before a FIFO reported before its wait, ${form:-report}, $threads threads"
    else
      fail "the files before a FIFO not reported before its wait, ${form:-report}, $threads threads"
    fi
    timeout 10 sh -c 'printf "f\n" >slow'
    wait "$pid"
  done
done
rm slow

# A list on a non-blocking standard input is waited on, not a failed read.
if command -v python3 >/dev/null; then
  expect_one ok nul >nonblocking.out
  run bash -c '{ sleep 0.2; printf "ok\0nul\0"; } | /usr/bin/python3 -c "
import os, sys
os.set_blocking(0, False)
os.execv(sys.argv[1], sys.argv[1:])" "$0" --files0-from=-' "$tokscan"
  check "--files0-from=- on a non-blocking pipe" 0 nonblocking.out no-err
fi

# ---- The status line ----
feed_fifo
run timeout 20 "$tokscan" --progress --files0-from=list0
wait
if ! cmp -s out mixed.out; then
  fail "--progress changed standard output"
elif ! grep -qE '^tokscan: 14/14 files, [0-9.]+ MB read in [0-9.]+ s, [0-9.]+ MB/s, 5 failed$' err; then
  fail "--progress to a file: no last line"; cat err
elif [ "$(grep -cv '^tokscan: [0-9]*/14 files' err)" != 5 ]; then
  fail "--progress to a file: lines other than the messages and the status"; cat err
else
  echo "ok   --progress to a file: the messages and a last line"
fi

# One file: the bytes read and a last line, standard output unchanged.
"$tokscan" ok >one.out
run "$tokscan" --progress ok
if ! cmp -s out one.out; then
  fail "--progress on one file changed standard output"
elif ! grep -qxE 'tokscan: 0\.0 MB read in [0-9.]+ s, [0-9.]+ MB/s' err; then
  fail "--progress on one file: no last line"; cat err
else
  echo "ok   --progress on one file: a last line"
fi

# On a terminal: tests/e2e/terminal.py.

# ---- Memory: names of a long list are taken one at a time ----
# 100,000 names of 1 KiB each (100 MB of list) under a 64 MiB address-space
# limit.  The sanitizers reserve more than that, so their builds skip it.
if [ -z "${TOKSCAN_SANITIZED:-}" ]; then
  long_name="/dev/$(printf './%.0s' $(seq 500))null"
  run bash -c "ulimit -v 65536; yes '$long_name' | head -n 100000 | tr '\n' '\0' |
    \"\$0\" --files0-from=- | tail -c 27" "$tokscan"
  printf '%s <==\n' "$long_name" | tail -c 27 >long.out
  check "100,000 long names under a 64 MiB limit" 0 long.out no-err
fi

[ "$failures" -eq 0 ]
