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

# The header of a file: its name with \, LF and CR escaped.
header() {
  local name=${1//\\/\\\\}
  name=${name//$'\n'/\\n}
  name=${name//$'\r'/\\r}
  printf '==> %s <==\n' "$name"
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
  printf "Couldn't write output\n" >full.err
  : >out
  "$tokscan" --each ok ok missing >/dev/full 2>err; status=$?
  check "standard output a full device" 1 empty.out full.err
  TOKSCAN_THREADS=4 timeout 60 "$tokscan" --files0-from="$scratch/fixtures.list0" >/dev/full 2>err
  status=$?
  check "standard output a full device, 4 threads" 1 empty.out full.err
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

# ---- The status line ----
feed_fifo
run timeout 20 "$tokscan" --progress --files0-from=list0
wait
if ! cmp -s out mixed.out; then
  fail "--progress changed standard output"
elif ! grep -qE '^tokscan: 14/14 files, [0-9.]+ MB in [0-9.]+ s, [0-9.]+ MB/s, 5 failed$' err; then
  fail "--progress to a file: no last line"; cat err
elif [ "$(grep -cv '^tokscan: [0-9]*/14 files' err)" != 5 ]; then
  fail "--progress to a file: lines other than the messages and the status"; cat err
else
  echo "ok   --progress to a file: the messages and a last line"
fi

# On a terminal, the line is redrawn in place and no name reaches it raw:
# the file being reported while the line is redrawn is a FIFO whose name
# would set the terminal's title, and whose writer waits a second.
if command -v python3 >/dev/null && /usr/bin/python3 -c 'import pty' 2>/dev/null; then
  title=$'fifo\e]0;owned\a'
  mkfifo "$title"
  printf '%s\0' "$title" ok "$esc" >tty.list0
  { header "$title"; printf 'tokentype = 3, token = f\nend of line\n'; expect_one ok "$esc"; } >tty.out
  feed_fifo 1 "$title"
  /usr/bin/python3 - "$tokscan" --progress --files0-from=tty.list0 >tty.err <<'PYTHON'
import os, pty, sys
pid, fd = pty.fork()
if pid == 0:
    out = os.open("out", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.dup2(out, 1)
    os.execv(sys.argv[1], sys.argv[1:])
seen = b""
while True:
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
os.waitpid(pid, 0)
sys.stdout.buffer.write(seen)
PYTHON
  wait
  redraws=$(tr -cd '\r' <tty.err | wc -c)
  if ! cmp -s out tty.out; then
    fail "--progress on a terminal changed standard output"
  elif LC_ALL=C grep -q $'[\e\a]' tty.err; then
    fail "--progress on a terminal: a control character of a name reached it raw"
  elif ! LC_ALL=C grep -qF "tokscan: 0/3 files, 0.0 MB, 0.0 MB/s: 'fifo\x1b]0;owned\x07'" tty.err; then
    fail "--progress on a terminal: the file being reported not shown, escaped"; od -c tty.err | head
  elif [ "$redraws" -lt 4 ]; then
    fail "--progress on a terminal: $redraws carriage returns, not redrawn in place"
  elif ! tr -d '\r' <tty.err | tail -n 1 |
    grep -qE '^tokscan: 3/3 files, [0-9.]+ MB in [0-9.]+ s, [0-9.]+ MB/s, 1 failed$'; then
    fail "--progress on a terminal: no last line"; od -c tty.err | tail -5
  else
    echo "ok   --progress on a terminal: redrawn in place, names escaped, a last line"
  fi
else
  echo "skip --progress on a terminal: no python3 pty"
fi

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
