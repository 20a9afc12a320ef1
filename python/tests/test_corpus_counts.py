"""The Dask example's counts, through its batch-and-merge path in one process
(--local --batches), against the program's total over the same list."""
import json
import os
import subprocess
import sys

from conftest import PROGRAM

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "dask",
                       "corpus_counts.py")

# More distinct identifiers than the 1,000,000 that top=N and --top=N take,
# all of them in the first file, so that its batch alone holds more.
DISTINCT = 1_050_000


def write_corpus(folder):
    """Twelve files: the first with every identifier once, the others with
    every k-th of the first 100,000, so that the counts differ and the merges
    add them up.  The list's path."""
    names = [f"i{n:x}" for n in range(DISTINCT)]
    paths = []
    for k in range(12):
        path = folder / f"part{k}.c"
        chosen = names if k == 0 else names[:100_000:k + 1]
        path.write_text("\n".join(chosen) + "\n", encoding="ascii")
        paths.append(str(path))
    listed = folder / "files"
    listed.write_text("".join(p + "\n" for p in paths), encoding="ascii")
    return listed


def test_every_count_is_the_programs(tmp_path):
    listed = write_corpus(tmp_path)
    example = subprocess.run([sys.executable, EXAMPLE, "--local", "--batches", "12", "--top", "0",
                              str(listed)], stdout=subprocess.PIPE, check=True)
    program = subprocess.run([PROGRAM, "--summary", "--format=jsonl", "--top=all",
                              f"--files-from={listed}"], stdout=subprocess.PIPE, check=True)
    got = json.loads(example.stdout)
    want = json.loads(program.stdout.splitlines()[-1])
    assert want.pop("type") == "total"
    assert len(want["top"]) == DISTINCT
    assert sum(count for _, count in want["top"]) == want["counts"]["identifier"]
    assert got == want
