#!/usr/bin/env bash
# run-local-cluster.sh PYTHON SCRATCH: runs corpus_counts.py on a Dask
# cluster started here -- `dask scheduler` on port 0 (a free one, read from
# its scheduler file) with no dashboard, and three `dask worker` processes,
# all on 127.0.0.1 -- over headers of /usr/include and the test fixtures.
# Its counts must be those of one process (--local) and of the program's
# `--summary` total (where TOKSCAN_PROGRAM names it), a file that cannot be
# opened counted as failed, and every worker must have counted batches.
# Skipped (77) where PYTHON has no distributed.
set -euo pipefail
python=$1 scratch=$2
here=$(cd "$(dirname "$0")" && pwd)
"$python" -c 'import distributed' 2>/dev/null || {
  echo "skipped: no Dask distributed for $python (Debian: python3-distributed)"
  exit 77
}
rm -rf "$scratch"
mkdir -p "$scratch"

pids=()
stop_cluster() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
show_logs() {
  for log in "$scratch"/*.log; do echo "== $log"; tail -30 "$log"; done
}
trap stop_cluster EXIT

"$python" -m dask scheduler --host 127.0.0.1 --port 0 --no-dashboard \
  --scheduler-file "$scratch/scheduler.json" >"$scratch/scheduler.log" 2>&1 &
pids+=($!)
# The workers wait for the scheduler file to appear.
for i in 1 2 3; do
  "$python" -m dask worker --scheduler-file "$scratch/scheduler.json" --host 127.0.0.1 \
    --nthreads 1 --no-dashboard --name "worker-$i" --memory-limit 0 \
    --local-directory "$scratch/worker-$i" >"$scratch/worker-$i.log" 2>&1 &
  pids+=($!)
done

list=$scratch/files
{
  find /usr/include -name '*.h' -type f 2>/dev/null | LC_ALL=C sort | awk 'NR <= 600'
  if [ -n "${TOKSCAN_FIXTURES:-}" ]; then ls -d "$TOKSCAN_FIXTURES"/*.in; fi
  echo "$scratch/missing.h"
} >"$list"
[ -s "$list" ] || { echo "no files to scan"; exit 1; }

"$python" "$here/corpus_counts.py" --local --top 0 "$list" >"$scratch/local.json"
"$python" "$here/corpus_counts.py" --scheduler-file "$scratch/scheduler.json" --workers 3 \
  --top 0 --batches 24 "$list" >"$scratch/cluster.json" 2>"$scratch/client.log" ||
  { show_logs; exit 1; }

program=$scratch/program.json
if [ -n "${TOKSCAN_PROGRAM:-}" ]; then
  "$TOKSCAN_PROGRAM" --summary --format=jsonl --top=all --files-from="$list" 2>/dev/null |
    tail -n 1 >"$program" || true
else
  : >"$program"
fi

"$python" - "$scratch/local.json" "$scratch/cluster.json" "$program" <<'CHECK' || { show_logs; exit 1; }
import json, sys
local, cluster = (json.load(open(name)) for name in sys.argv[1:3])
batches = cluster.pop("batches_per_worker")
elapsed = cluster.pop("elapsed")
assert cluster == local, "the cluster's counts differ from one process's"
assert len(batches) == 3 and all(n > 0 for n in batches.values()), batches
assert local["counts"]["identifier"] > 0 and local["top"], local["counts"]
assert local["failed"] == 1, local["failed"]
program = open(sys.argv[3]).read()
if program:
    total = json.loads(program)
    assert total.pop("type") == "total"
    assert total == local, "the counts differ from the program's --summary total"
print(f"{local['files']} files, {local['counts']['identifier']} identifiers "
      f"({len(local['top'])} distinct): the same on 3 workers in {elapsed} s, batches {batches}"
      + (", and as the program's total" if program else ""))
CHECK
