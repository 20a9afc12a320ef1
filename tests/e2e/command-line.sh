#!/usr/bin/env bash
# command-line.sh TOKSCAN VERSION: the program's behaviour at its edges:
# options and arguments, the thread-count variable, files that cannot be
# opened or read, a report that cannot be written at once or at all, and
# each of those fatal ends on several threads.  VERSION is the one
# --version must print.
set -u
tokscan=$1
version=$2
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

# Options: before the path, each starting with "--".
run "$tokscan" --version
check "--version" 0 "tokscan $version"$'\n' ""

run "$tokscan" --help
if [ "$status" = 0 ] && [ ! -s "$scratch/err" ] &&
  [ "$(head -n 1 "$scratch/out")" = "Usage: tokscan [OPTION]... FILE" ] &&
  grep -q 'man tokscan' "$scratch/out"; then
  echo "ok   --help"
  help=$(cat "$scratch/out"; echo x); help=${help%x}
else
  echo "FAIL --help: status $status, stdout and stderr:"; cat "$scratch/out" "$scratch/err"
  failures=$((failures + 1))
  help=
fi

run "$tokscan" --help --version
check "the first of --help and --version wins" 0 "$help" ""

run "$tokscan" --version --help "$scratch/ab"
check "--version before --help and a path" 0 "tokscan $version"$'\n' ""

run "$tokscan" --format=report "$scratch/ab"
check "--format=report" 0 "$report_ab" ""

run "$tokscan" --vers
check "a prefix of an option: --vers" 0 "tokscan $version"$'\n' ""

# Every usage error: its line, the line that points to --help, status 2 and
# nothing on standard output.  A case's fields are its name, its message's
# lines and its arguments, split at "|"; a message of two lines has "^"
# between them.
try_help="Try 'tokscan --help' for more information."
usage_cases=(
  "unknown option|tokscan: unknown option '--frob'|--frob|$scratch/ab"
  "option that only starts like one|tokscan: unknown option '--helpx'|--helpx"
  "unknown option before --help|tokscan: unknown option '--frob'|--frob|--help"
  "ambiguous prefix|tokscan: option '--f' is ambiguous; possibilities: '--format' '--files0-from' '--files-from'|--f|$scratch/ab"
  "a value for an option that takes none|tokscan: option '--help' doesn't allow an argument|--help=x"
  "unknown format|tokscan: unknown format 'xml' (report or jsonl)|--format=xml|$scratch/ab"
  "--format without a value|tokscan: option '--format' needs a value (report or jsonl)|--format"
  "--format taking the path as its value|tokscan: unknown format '$scratch/ab' (report or jsonl)|--format|$scratch/ab"
  "options without a path|tokscan: no FILE after the options|--format=jsonl"
  "a lone --|tokscan: no FILE after the options|--"
  "control bytes in the argument|tokscan: unknown option '--\\x1b[2J'|--"$'\e'"[2J"
  "--each without a file|tokscan: no FILE after --each|--each"
  "a FILE beside a list|tokscan: extra operand '$scratch/ab'^file operands cannot be combined with --files0-from|--files0-from=-|$scratch/ab"
  "--each beside a list|tokscan: --each cannot be combined with --files-from|--each|--files-from=-|$scratch/ab"
)
for usage_case in "${usage_cases[@]}"; do
  IFS='|' read -r -a fields <<<"$usage_case"
  run "$tokscan" "${fields[@]:2}"
  check "${fields[0]}" 2 "" "${fields[1]//^/$'\n'}"$'\n'"$try_help"$'\n'
done

# The same options in two words and as prefixes.
json_ab='{"line":1,"column":1,"offset":0,"length":1,"type":"identifier","code":3,"text":"a"}
{"line":1,"column":3,"offset":2,"length":1,"type":"identifier","code":3,"text":"b"}
{"line":1,"column":4,"offset":3,"length":0,"type":"end of line","code":2}
'
for arguments in "--format jsonl" "--format=jsonl" "--form jsonl" "--fo=jsonl" \
  "--format=report --format jsonl"; do
  read -r -a words <<<"$arguments"
  run "$tokscan" "${words[@]}" "$scratch/ab"
  check "JSON Lines asked for as: $arguments" 0 "$json_ab" ""
done

run "$tokscan" "$scratch/ab" --frob
check "an option after the path is an ignored argument" 0 "$report_ab" ""

run "$tokscan" "$scratch/ab" --help
check "--help after the path is an ignored argument" 0 "$report_ab" ""

# Paths that look like options, from inside the directory that holds them.
cd "$scratch" || exit 1
printf 'a b\n' >./--help
printf 'a b\n' >./-x
printf 'a b\n' >./-

run "$tokscan" ./--help
check "a file named --help read as ./--help" 0 "$report_ab" ""

run "$tokscan" -- --help
check "a file named --help read after --" 0 "$report_ab" ""

run "$tokscan" --format=jsonl -- --help
check "options before --, a file named --help after it" 0 "$json_ab" ""

run "$tokscan" --help
check "--help is the option even beside a file of that name" 0 "$help" ""

run "$tokscan" -x
check "a path that starts with a single -" 0 "$report_ab" ""

run "$tokscan" -
check "a lone - is a file's path" 0 "$report_ab" ""

rm ./-
run "$tokscan" - <"$scratch/ab"
check "a lone - is not standard input" 1 $'Couldn\'t open input file\n' ""
cd - >/dev/null || exit 1

if [ -w /dev/full ]; then
  "$tokscan" --help >/dev/full 2>"$scratch/err"; status=$?
  : >"$scratch/out"
  check "--help to a full device" 1 "" $'tokscan: Couldn\'t write output\n'
fi

run "$tokscan" "$scratch/does-not-exist"
check "missing file" 1 $'Couldn\'t open input file\n' ""

# The thread count: decimal digits from 1 to 1024, leading zeros allowed,
# or empty (as if unset); anything else refuses the run before the file is
# opened.
threads_refused=$'tokscan: TOKSCAN_THREADS must be a whole number from 1 to 1024\n'
for value in 1 4 15 1024 04 0001024 ""; do
  run env TOKSCAN_THREADS="$value" "$tokscan" "$scratch/ab"
  check "TOKSCAN_THREADS=$value" 0 "$report_ab" ""
done
for value in 0 00 1025 99999999999999999999 abc 4x x4 -1 +4 " 4" "4 " 0x10 4.0; do
  run env TOKSCAN_THREADS="$value" "$tokscan" "$scratch/ab"
  check "TOKSCAN_THREADS='$value' is refused" 2 "" "$threads_refused"
done
run env TOKSCAN_THREADS=0 "$tokscan" "$scratch/does-not-exist"
check "TOKSCAN_THREADS is checked before the file is opened" 2 "" "$threads_refused"
run env TOKSCAN_THREADS=0 "$tokscan"
check "TOKSCAN_THREADS is not checked without a file" 0 "" ""

# A file large enough to be read in slices by several threads: tokens at
# both ends and past the slices' edges.
{ printf 'a'; head -c 6M /dev/zero | tr '\0' ' '; printf 'b\r\nc\n'; } >"$scratch/wide-line"
report_wide=$'tokentype = 3, token = a\ntokentype = 3, token = b\nend of line\n'
report_wide+=$'tokentype = 3, token = c\nend of line\n'
for value in 1 3 8; do
  run env TOKSCAN_THREADS="$value" "$tokscan" "$scratch/wide-line"
  check "a 6 MiB file with TOKSCAN_THREADS=$value" 0 "$report_wide" ""
done

# JSON Lines, and fatal messages in them.
run "$tokscan" --format=jsonl "$scratch/ab"
check "JSON Lines" 0 "$json_ab" ""

# The reason beside the message: the C library's text for the errno.
run "$tokscan" --format=jsonl "$scratch/does-not-exist"
check "missing file in JSON Lines" 1 \
  $'{"type":"fatal","fatal":"Couldn\'t open input file","reason":"No such file or directory"}\n' ""

run "$tokscan" --format=jsonl ""
check "empty path in JSON Lines" 1 \
  $'{"type":"fatal","fatal":"Couldn\'t open input file","reason":"No such file or directory"}\n' ""

run "$tokscan" --format=jsonl "$scratch"
check "directory in JSON Lines" 1 \
  $'{"type":"fatal","fatal":"Couldn\'t read input file","reason":"Is a directory"}\n' ""

run "$tokscan" ""
check "empty path" 1 $'Couldn\'t open input file\n' ""

run "$tokscan" "$scratch"
check "directory" 1 $'Couldn\'t read input file\n' ""

if [ -w /dev/full ]; then
  "$tokscan" "$scratch/ab" >/dev/full 2>"$scratch/err"; status=$?
  : >"$scratch/out"
  check "report to a full device" 1 "" $'tokscan: Couldn\'t write output\n'
  "$tokscan" --format=jsonl "$scratch/ab" >/dev/full 2>"$scratch/err"; status=$?
  : >"$scratch/out"
  check "JSON Lines to a full device" 1 "" $'tokscan: Couldn\'t write output\n'
fi

"$tokscan" "$scratch/ab" >&- 2>"$scratch/err"; status=$?
: >"$scratch/out"
check "standard output closed" 1 "" $'tokscan: Couldn\'t write output\n'

# Standard output left non-blocking by the parent, and a reader that keeps
# the pipe full: the program waits for room instead of failing.  The report
# is far larger than the pipe holds.
if command -v python3 >/dev/null; then
  yes 'a b' | head -n 20000 >"$scratch/many-lines"
  report_many=$(for _ in $(seq 20000); do printf '%s' "$report_ab"; done; echo x)
  report_many=${report_many%x}
  run python3 - "$tokscan" "$scratch/many-lines" <<'PYTHON'
import fcntl, os, subprocess, sys, time
read_end, write_end = os.pipe()
fcntl.fcntl(write_end, fcntl.F_SETFL, fcntl.fcntl(write_end, fcntl.F_GETFL) | os.O_NONBLOCK)
child = subprocess.Popen(sys.argv[1:], stdout=write_end)
os.close(write_end)
time.sleep(0.3)
with os.fdopen(read_end, "rb") as reader:
    while True:
        chunk = reader.read1(4096)
        if not chunk:
            break
        sys.stdout.buffer.write(chunk)
        time.sleep(0.0005)
sys.exit(child.wait())
PYTHON
  check "report to a non-blocking pipe with a slow reader" 0 "$report_many" ""
else
  echo "skip report to a non-blocking pipe: no python3"
fi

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

# A FIFO whose writer comes only once the run has it open, which it does
# without waiting for a writer: the whole report, alone and in a list, on
# one thread and on several (enough bytes come for workers to start).  A
# run still going long after the writer is ended, and fails the check.
holds_open() {
  local fd
  for fd in /proc/"$1"/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$2" ] && return 0
  done
  return 1
}
mkfifo "$scratch/late"
yes 'a "b" {1} 2.5' | head -n 200000 >"$scratch/late.txt"
for threads in 1 8; do
  for form in alone list; do
    args=("$scratch/late")
    { "$tokscan" "$scratch/late.txt"; } >"$scratch/late.want"
    if [ "$form" = list ]; then
      args=(--each "$scratch/ab" "$scratch/late")
      { "$tokscan" --each "$scratch/ab"; printf '==> %s <==\n' "$scratch/late"
        "$tokscan" "$scratch/late.txt"; } >"$scratch/late.want"
    fi
    TOKSCAN_THREADS=$threads "$tokscan" "${args[@]}" >"$scratch/out" 2>"$scratch/err" &
    pid=$!
    for _ in $(seq 600); do
      holds_open "$pid" "$scratch/late" && break
      sleep 0.05
    done
    timeout 30 sh -c 'cat "$1" >"$2"' sh "$scratch/late.txt" "$scratch/late"
    for _ in $(seq 600); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$pid" 2>/dev/null
    wait "$pid"; status=$?
    check_file "a FIFO whose writer comes late, $form, $threads threads" 0 "$scratch/late.want" ""
  done
done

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
  check "several threads: report to a full device" 1 "" $'tokscan: Couldn\'t write output\n'
fi

TOKSCAN_THREADS=$threads timeout 60 "$tokscan" "$scratch/short-lines" >&- 2>"$scratch/err"
status=$?
: >"$scratch/out"
check "several threads: standard output closed" 1 "" $'tokscan: Couldn\'t write output\n'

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

  # The text fits, its long second line, a string literal whose content
  # the token must hold, does not fit beside it: the report of the first
  # line stays, then the message.  (An identifier's text is read where it
  # stands, so a long identifier would fit.)
  { printf 'a\n"'; head -c 90M /dev/zero | tr '\0' b; } >"$scratch/long-second-line"
  run bash -c "ulimit -v $limit_kib; exec \"\$0\" \"\$1\"" "$tokscan" "$scratch/long-second-line"
  check "out of memory on a long line keeps the report so far" 1 \
    $'tokentype = 3, token = a\nend of line\nOut of memory\n' ""

  run bash -c "ulimit -v $limit_kib; exec \"\$0\" --format=jsonl \"\$1\"" "$tokscan" \
    "$scratch/long-second-line"
  check "out of memory in JSON Lines: a last object" 1 \
    '{"line":1,"column":1,"offset":0,"length":1,"type":"identifier","code":3,"text":"a"}
{"line":1,"column":2,"offset":1,"length":0,"type":"end of line","code":2}
{"type":"fatal","fatal":"Out of memory"}
' ""

  # The same on several threads, the long line in a piece of its own
  # between pieces of short lines: the report of the lines before it, the
  # message, and nothing of the lines after it.  (The limit leaves room for
  # the threads' stacks beside the text.)
  { cat "$scratch/short-lines"; printf '"'; head -c 90M /dev/zero | tr '\0' b; printf '\n'
    cat "$scratch/short-lines"; } >"$scratch/long-middle-line"
  { cat "$scratch/short-lines.report"; printf 'Out of memory\n'; } >"$scratch/long-middle-line.report"
  run bash -c "ulimit -v $((200 * 1024)); TOKSCAN_THREADS=$threads exec \"\$0\" \"\$1\"" "$tokscan" \
    "$scratch/long-middle-line"
  check_file "several threads: out of memory on a long line keeps the report before it" 1 \
    "$scratch/long-middle-line.report" ""
fi

[ "$failures" -eq 0 ]
