#!/usr/bin/python3
"""corpus_counts.py [--scheduler ADDRESS | --scheduler-file FILE | --local]
                 [--workers N] [--top N] [--batches N] LIST

Counts the tokens of a corpus of files, by type, and how often each
identifier occurs.  LIST names the files, one path a line (`-`: standard
input).  The files are shared out in batches among the workers of a Dask
cluster (distributed's scheduler, reached at ADDRESS or through the
scheduler's FILE, once N workers have joined it); each worker summarizes
its batches with tokscan (tokscan.summarize_files: counted in C++, no
per-token Python), and the batches' totals are merged on the cluster in
a tree (four at a time), so that the client only receives the last one.
--local counts and merges the batches in this process instead, with no
cluster (one batch unless --batches says more).  Each batch hands on the
count of every identifier it holds, however many, so the merged counts are
exact.

Prints one line of JSON, an object with the keys of `tokscan --summary
--format=jsonl`'s total: files, failed (files that could not be opened or
read, counted and skipped), bytes, lines, tokens, errors, counts (by type
name) and top (the N most frequent identifiers, equal counts in byte order;
all of them for --top 0, as the program's --top=all); for a cluster also
batches_per_worker and elapsed, the seconds from the client's connection to
the total.  Every worker needs the tokscan module (python3-tokscan) and the
files at the same paths.  A progress bar goes to standard error
(distributed.progress, in text: Debian 12 has no bokeh, so the scheduler's
web dashboard is not available there).
"""
import argparse
import contextlib
import functools
import gc
import json
import operator
import sys
import time

import tokscan

TOTAL_KEYS = ("files", "failed", "bytes", "lines", "tokens", "errors")


def collector_paused(function):
    """function run with Python's cycle collector paused: a batch's counts are
    millions of small objects with no cycle among them, which each collection
    while they are made would walk again (about half the time of a large
    batch).  A plain wrapper, which Dask pickles with the function."""
    @functools.wraps(function)
    def paused(*args):
        was_enabled = gc.isenabled()
        gc.disable()
        try:
            return function(*args)
        finally:
            if was_enabled:
                gc.enable()
    return paused


class Total:
    """A batch's total as one object: Dask then pickles it whole between
    processes (a plain dict of a few hundred thousand identifiers it takes
    apart and serializes entry by entry, which took most of the run)."""

    def __init__(self, fields):
        self.fields = fields


@collector_paused
def count_batch(paths):
    """A batch's total: the summary keys, every identifier's count (top=None:
    all of them, not the most frequent only, so that no merge misses a
    count), and the worker that counted it (None outside a cluster)."""
    # One thread per batch: the worker runs as many batches at once as it
    # has threads.
    total = tokscan.summarize_files(paths, top=None, errors="return", threads=1)[-1]
    try:
        from distributed import get_worker
        worker = get_worker().address
    except (ImportError, ValueError):
        worker = None
    return Total({
        **{key: total[key] for key in TOTAL_KEYS},
        "counts": total["counts"],
        "identifiers": dict(total["top"]),
        "workers": {worker: 1},
    })


def add_counts(a, b):
    """The counts of two dicts summed: the larger copied, the smaller added."""
    if len(a) < len(b):
        a, b = b, a
    summed = dict(a)
    get = summed.get
    for key, count in b.items():
        summed[key] = get(key, 0) + count
    return summed


@collector_paused
def merge(*totals):
    """Batches' totals as one."""
    a = totals[0].fields
    for other in totals[1:]:
        b = other.fields
        a = {
            **{key: a[key] + b[key] for key in TOTAL_KEYS},
            "counts": {name: a["counts"][name] + b["counts"][name] for name in a["counts"]},
            "identifiers": add_counts(a["identifiers"], b["identifiers"]),
            "workers": add_counts(a["workers"], b["workers"]),
        }
    return Total(a)


# Totals merged at once on the way up the tree: each level moves every
# identifier between processes once, so few levels move least.
FAN_IN = 4


def batches_of(paths, batches):
    """paths cut into at most `batches` runs of about equal length."""
    size = max(1, -(-len(paths) // max(1, batches)))
    return [paths[i:i + size] for i in range(0, len(paths), size)]


def merged_in_tree(totals, merge_group):
    """The last of totals merged FAN_IN at a time by merge_group, level by
    level, as the cluster merges them."""
    while len(totals) > 1:
        totals = [merge_group(totals[i:i + FAN_IN]) for i in range(0, len(totals), FAN_IN)]
    return totals[0]


def count_here(paths, batches):
    """The batches counted and merged in this process."""
    return merged_in_tree([count_batch(batch) for batch in batches_of(paths, batches)] or
                          [count_batch([])], lambda group: merge(*group))


def count_on_cluster(client, paths, batches):
    """The batches counted on the workers and merged there in a tree."""
    from distributed import progress
    futures = client.map(count_batch, batches_of(paths, batches))
    with contextlib.redirect_stdout(sys.stderr):
        progress(futures)
    if not futures:
        return count_batch([])
    return merged_in_tree(futures, lambda group: client.submit(merge, *group)).result()


@collector_paused
def result_of(batch, top, cluster):
    total = batch.fields
    # Identifiers are ASCII, so that str order is byte order: sorted by name,
    # then (stably) by count, most first.
    ranked = sorted(total["identifiers"].items(), key=operator.itemgetter(0))
    ranked.sort(key=operator.itemgetter(1), reverse=True)
    out = {key: total[key] for key in TOTAL_KEYS}
    out["counts"] = total["counts"]
    out["top"] = [[name, count] for name, count in ranked[:top or None]]
    if cluster:
        out["batches_per_worker"] = dict(sorted(total["workers"].items()))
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
    where.add_argument("--local", action="store_true", help="no cluster: count here")
    parser.add_argument("--workers", type=int, default=0, help="workers to wait for first")
    parser.add_argument("--top", type=int, default=20, help="identifiers to print (0: all)")
    parser.add_argument("--batches", type=int, default=0,
                        help="batches to share out (0: one per worker thread; "
                             "one for --local)")
    parser.add_argument("list", help="the files, one path a line (-: standard input)")
    args = parser.parse_args()
    paths = read_list(args.list)
    if args.local:
        out = result_of(count_here(paths, args.batches), args.top, False)
    else:
        from distributed import Client
        with Client(address=args.scheduler, scheduler_file=args.scheduler_file) as client:
            start = time.monotonic()
            if args.workers > 0:
                client.wait_for_workers(args.workers, timeout=120)
            batches = args.batches or max(1, sum(client.nthreads().values()))
            out = result_of(count_on_cluster(client, paths, batches), args.top, True)
            out["elapsed"] = round(time.monotonic() - start, 3)
    # One line, as the program's total: an indented list of every identifier
    # takes Python's slow encoder and four lines an identifier.
    sys.stdout.write(json.dumps(out) + "\n")


if __name__ == "__main__":
    main()
