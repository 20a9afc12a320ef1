#!/usr/bin/env bash
# summary.sh TOKSCAN FIXTURES: --summary and --top, end to end: the exact
# table and objects of one file and of lists, failures on standard error
# and in the objects with status 1, usage errors, the same bytes at every
# thread count, and every fixture's counts against its JSON Lines report.
set -u
tokscan=$(realpath "$1")
fixtures=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
cd "$scratch" || exit 1

fail() { echo "FAIL $1"; failures=$((failures + 1)); }

run() { "$@" >"$scratch/out" 2>"$scratch/err"; status=$?; }

# check NAME STATUS STDOUT STDERR: the last run against the expected bytes.
check() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  if [ "$status" != "$want_status" ] || ! cmp -s "$scratch/out" <(printf '%s' "$want_out") ||
    ! cmp -s "$scratch/err" <(printf '%s' "$want_err"); then
    fail "$name: status $status (want $want_status)"
    diff <(printf '%s' "$want_out") "$scratch/out" | head -10 | sed 's/^/  out /'
    diff <(printf '%s' "$want_err") "$scratch/err" | head -10 | sed 's/^/  err /'
  else
    echo "ok   $name"
  fi
}

printf 'if (count > 0x1F) {\n  c = '"'"'x'"'"'; // note\n} 3.5e+2 1.5e0 after\n' >s1.c
printf 'a b\n\0c d\n' >nul.c
printf 'one\ntwo\n' >'a
b.c'

header='       bytes        lines       tokens       errors   identifier      integer        float       string         char   left_brace  right_brace name
'
s1_row='          60            3            8            1            3            1            1            0            1            1            1 '
s1_json='"type":"summary","bytes":60,"lines":3,"tokens":8,"errors":1,"counts":{"error":1,"end of line":2,"identifier":3,"integer":1,"float":1,"string":0,"char":1,"left brace":1,"right brace":1}'
missing_line="tokscan: 'missing.c': Couldn't open input file: No such file or directory
"
mkdir folder
folder_line="tokscan: 'folder': Couldn't read input file: Is a directory
"

for threads in 1 4; do
  export TOKSCAN_THREADS=$threads
  run "$tokscan" --summary s1.c
  check "one file as a table ($threads threads)" 0 "$header${s1_row}s1.c
" ''

  run "$tokscan" --summary --top=2 s1.c
  check "one file with --top ($threads threads)" 0 "$header${s1_row}s1.c

       count identifier
           1 c
           1 count
" ''

  run "$tokscan" --summary --format=jsonl --top=5 s1.c
  check "one file in JSON Lines ($threads threads)" 0 \
    "{\"file\":\"s1.c\",$s1_json,\"top\":[[\"c\",1],[\"count\",1],[\"if\",1]]}
" ''

  run "$tokscan" --summary --format=jsonl nul.c
  check "a NUL at a line's start ends the summary ($threads threads)" 0 \
    '{"file":"nul.c","type":"summary","bytes":4,"lines":1,"tokens":2,"errors":0,"counts":{"error":0,"end of line":1,"identifier":2,"integer":0,"float":0,"string":0,"char":0,"left brace":0,"right brace":0},"ended":"NUL byte at the start of a line","nul_line":2}
' ''

  # A path is one entry: a folder as a file that cannot be opened.
  run "$tokscan" --summary --top=1 --each s1.c missing.c folder s1.c
  check "a list with files that cannot be opened or read ($threads threads)" 1 "$header${s1_row}s1.c
${s1_row}s1.c
         120            6           16            2            6            2            2            0            2            2            2 total

       count identifier
           2 c
" "$missing_line$folder_line"

  run "$tokscan" --summary --format=jsonl --each s1.c missing.c folder
  check "a list in JSON Lines ($threads threads)" 1 "{\"file\":\"s1.c\",$s1_json}
{\"file\":\"missing.c\",\"type\":\"unreadable\",\"error\":\"Couldn't open input file\",\"reason\":\"No such file or directory\"}
{\"file\":\"folder\",\"type\":\"unreadable\",\"error\":\"Couldn't read input file\",\"reason\":\"Is a directory\"}
{\"type\":\"total\",\"files\":3,\"failed\":2,\"bytes\":60,\"lines\":3,\"tokens\":8,\"errors\":1,\"counts\":{\"error\":1,\"end of line\":2,\"identifier\":3,\"integer\":1,\"float\":1,\"string\":0,\"char\":1,\"left brace\":1,\"right brace\":1}}
" "$missing_line$folder_line"

  printf 's1.c\na\\nb.c\n' >list
  printf 's1.c\0a\nb.c\0' >list0
  run "$tokscan" --summary --files0-from=list0
  check "names escaped as the list's headers escape them ($threads threads)" 0 "$header${s1_row}s1.c
           8            2            2            0            2            0            0            0            0            0            0 a\\nb.c
          68            5           10            1            5            1            1            0            1            1            1 total
" ''
done
unset TOKSCAN_THREADS

run "$tokscan" --summary missing.c
check "one file that cannot be opened" 1 '' "$missing_line"

run "$tokscan" --summary --format=jsonl missing.c
check "one file that cannot be opened, in JSON Lines" 1 \
  '{"file":"missing.c","type":"unreadable","error":"Couldn'"'"'t open input file","reason":"No such file or directory"}
' "$missing_line"

run "$tokscan" --summary folder
check "one file that cannot be read" 1 '' "$folder_line"

run "$tokscan" --summary --format=jsonl --top=3 folder
check "one file that cannot be read, in JSON Lines" 1 \
  '{"file":"folder","type":"unreadable","error":"Couldn'"'"'t read input file","reason":"Is a directory"}
' "$folder_line"

run "$tokscan" --summary --format=jsonl --files-from=/dev/null
check "an empty list" 0 \
  '{"type":"total","files":0,"failed":0,"bytes":0,"lines":0,"tokens":0,"errors":0,"counts":{"error":0,"end of line":0,"identifier":0,"integer":0,"float":0,"string":0,"char":0,"left brace":0,"right brace":0}}
' ''

try_help="Try 'tokscan --help' for more information.
"
run "$tokscan" --top=3 s1.c
check "--top needs --summary" 2 '' "tokscan: --top needs --summary
$try_help"
for count in 0 1000001 -1 3x '' ALL al; do
  run "$tokscan" --summary "--top=$count" s1.c
  check "--top=$count is refused" 2 '' "tokscan: invalid count '$count' for --top (1 to 1000000, or all)
$try_help"
done
for count in 1000000 all; do
  run "$tokscan" --summary --top=$count s1.c
  [ "$status" = 0 ] && echo "ok   --top=$count is taken" || fail "--top=$count: status $status"
done

# A file large enough for several threads, with a NUL at a line's start
# past its middle: every thread count gives the bytes one thread gives.
python3 - <<'EOF'
import random
random.seed(27)
words = ["int", "x", "y_1", "0x1F", "3.5e+2", "'c'", '"s\\n"', "{", "}", "1.5e", "//", "define"]
lines = [" ".join(random.choice(words) for _ in range(random.randrange(12)))
         for _ in range(400000)]
body = "\n".join(lines).encode()
with open("big.c", "wb") as f:
    f.write(body[:len(body) * 3 // 5] + b"\n\0after the NUL\n" + body[len(body) * 3 // 5:])
EOF
TOKSCAN_THREADS=1 "$tokscan" --summary --format=jsonl --top=20 big.c >one.jsonl
for threads in 2 3 8 15; do
  run env TOKSCAN_THREADS=$threads "$tokscan" --summary --format=jsonl --top=20 big.c
  check "a large file at $threads threads as at one" 0 "$(cat one.jsonl)
" ''
done

# Every fixture's summary adds up its JSON Lines report.
for input in "$fixtures"/*.in; do
  "$tokscan" --format=jsonl "$input" >report.jsonl
  "$tokscan" --summary --format=jsonl --top=all "$input" >summary.jsonl
  if python3 - report.jsonl summary.jsonl "$input" <<'EOF'; then
import collections, json, os, sys
report = [json.loads(line) for line in open(sys.argv[1], "rb")]
summary = json.loads(open(sys.argv[2], "rb").read())
counts = collections.Counter(o["type"] for o in report if "type" in o)
ends = [o for o in report if "ended" in o]
identifiers = collections.Counter(o["text"] for o in report if o.get("type") == "identifier")
top = sorted(identifiers.items(), key=lambda item: (-item[1], item[0].encode()))
want_bytes = ends[0]["offset"] if ends else os.path.getsize(sys.argv[3])
ok = (all(summary["counts"][name] == counts.get(name, 0) for name in summary["counts"])
      and len(summary["counts"]) == 9
      and summary["lines"] == counts["end of line"] + counts["error"]
      and summary["errors"] == counts["error"]
      and summary["tokens"] == sum(counts.get(name, 0) for name in summary["counts"]
                                   if name not in ("error", "end of line"))
      and summary["bytes"] == want_bytes
      and ("ended" in summary) == bool(ends)
      and [tuple(pair) for pair in summary["top"]] == top)
sys.exit(0 if ok else 1)
EOF
    echo "ok   counts of $(basename "$input")"
  else
    fail "counts of $(basename "$input")"
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
