#!/usr/bin/python3
"""corpus_counts.py [--scheduler ADDRESS | --scheduler-file FILE | --local]
                 [--workers N] [--top N] [--batches N] LIST

Counts the tokens of a corpus of files, by type, and how often each
identifier occurs.  LIST names the files, one path a line (`-`: standard
input).  The files are shared out in batches among the workers of a Dask
cluster (distributed's scheduler, reached at ADDRESS or through the
scheduler's FILE, once N workers have joined it); each worker scans its
batches with tokscan, and the counts are summed here.  --local scans every file in this process instead,
with no cluster.

Prints one JSON object: the files scanned, the count of each token type,
the N most frequent identifiers (all of them for --top 0) and, for a
cluster, how many batches each worker scanned.  Every worker needs the
tokscan module (python3-tokscan) and the files at the same paths.
"""
import argparse
import collections
import json
import sys

import numpy as np
import tokscan


def count_batch(paths):
    """Per-type counts and identifier frequencies of a batch of files, and
    the worker that counted them (None outside a cluster)."""
    types = np.zeros(len(tokscan.TokenType) + 1, dtype=np.int64)
    identifiers = collections.Counter()
    # One thread per batch: the worker runs as many batches at once as it
    # has threads.
    for tokens in tokscan.scan_files(paths, threads=1):
        types += np.bincount(tokens.type, minlength=types.size)
        for i in np.flatnonzero(tokens.type == tokscan.TokenType.IDENTIFIER):
            identifiers[tokens.text(int(i))] += 1
    try:
        from distributed import get_worker
        worker = get_worker().address
    except (ImportError, ValueError):
        worker = None
    return types, identifiers, worker


def count_on_cluster(client, paths, batches):
    size = max(1, -(-len(paths) // batches))
    futures = client.map(count_batch, [paths[i:i + size] for i in range(0, len(paths), size)])
    return client.gather(futures)


def summary(paths, results, top, cluster):
    types = sum((r[0] for r in results), np.zeros(len(tokscan.TokenType) + 1, dtype=np.int64))
    identifiers = collections.Counter()
    workers = collections.Counter()
    for _, counted, worker in results:
        identifiers.update(counted)
        workers[worker] += 1
    ranked = sorted(identifiers.items(), key=lambda item: (-item[1], item[0]))
    out = {
        "files": len(paths),
        "types": {t.name.lower(): int(types[t.value]) for t in tokscan.TokenType},
        "identifiers": [[name.decode("ascii"), count] for name, count in ranked[:top or None]],
    }
    if cluster:
        out["batches_per_worker"] = dict(sorted(workers.items()))
    return out


def read_list(name):
    stream = sys.stdin if name == "-" else open(name, encoding="utf-8", errors="surrogateescape")
    with stream:
        return [line.rstrip("\n") for line in stream if line.rstrip("\n")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[1])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--scheduler", help="the scheduler's address, tcp://HOST:PORT")
    where.add_argument("--scheduler-file", help="the file the scheduler wrote its address to")
    where.add_argument("--local", action="store_true", help="no cluster: scan here")
    parser.add_argument("--workers", type=int, default=0, help="workers to wait for first")
    parser.add_argument("--top", type=int, default=20, help="identifiers to print (0: all)")
    parser.add_argument("--batches", type=int, default=64, help="batches to share out")
    parser.add_argument("list", help="the files, one path a line (-: standard input)")
    args = parser.parse_args()
    paths = read_list(args.list)
    if args.local:
        results = [count_batch(paths)]
    else:
        from distributed import Client
        with Client(address=args.scheduler, scheduler_file=args.scheduler_file) as client:
            if args.workers > 0:
                client.wait_for_workers(args.workers, timeout=120)
            results = count_on_cluster(client, paths, args.batches)
    json.dump(summary(paths, results, args.top, not args.local), sys.stdout, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
