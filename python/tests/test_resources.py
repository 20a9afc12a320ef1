"""Nothing grows over 10,000 calls: reference counts, the interpreter's
memory (tracemalloc) and the C heap (mallinfo2); and blocks that grow are
remapped, not copied."""
import ctypes
import gc
import os
import pickle
import subprocess
import sys
import tracemalloc

import pytest
import tokscan

CALLS = 10_000
DATA = b'int x = 0x1F; "s\\n" \'c\' 1.5e {}\n' * 20 + b"\0tail"


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


def c_heap_in_use():
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = MallInfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


@pytest.fixture(scope="module")
def paths(tmp_path_factory):
    path = tmp_path_factory.mktemp("files") / "a.c"
    path.write_bytes(DATA)
    return [str(path)]


CALLS_OF = {
    "scan": lambda p: tokscan.scan(DATA),
    "scan of a bytearray": lambda p: tokscan.scan(bytearray(DATA)),
    "text": lambda p: [tokscan.scan(DATA).text(i) for i in (0, 2, 3, -1)],
    "columns": lambda p: tokscan.scan(DATA).line.sum(),
    "iter_tokens": lambda p: list(tokscan.iter_tokens(DATA)),
    "report": lambda p: tokscan.report(DATA, format="jsonl"),
    "scan_file": lambda p: tokscan.scan_file(p[0]),
    "scan_files": lambda p: tokscan.scan_files(p * 2, threads=2),
    "pickle": lambda p: pickle.loads(pickle.dumps(tokscan.scan(DATA))),
    "a missing file": lambda p: pytest.raises(OSError, tokscan.scan_file, p[0] + ".missing"),
    "a wrong argument": lambda p: pytest.raises(TypeError, tokscan.scan, "text"),
}


@pytest.mark.parametrize("name", sorted(CALLS_OF))
def test_nothing_grows(name, paths):
    call = CALLS_OF[name]
    for _ in range(100):  # warm up: caches, the first arrays
        call(paths)
    gc.collect()
    counts = (sys.getrefcount(DATA), sys.getrefcount(paths[0]), sys.getrefcount(None))
    heap = c_heap_in_use()
    tracemalloc.start()
    try:
        before, _ = tracemalloc.get_traced_memory()
        for _ in range(CALLS):
            call(paths)
        gc.collect()
        after, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert (sys.getrefcount(DATA), sys.getrefcount(paths[0])) == counts[:2]
    assert abs(sys.getrefcount(None) - counts[2]) < 100
    assert after - before < 64 * 1024
    assert c_heap_in_use() - heap < 1 << 20


# Makes blocks of some megabytes that grow past the room made at first: a
# report (some 25 bytes a brace, 80 in JSON Lines) and the columns of a
# scan (an entry every two bytes); each block mapped on its own, as glibc
# maps every large block (MALLOC_MMAP_THRESHOLD_ lowers "large" to 1 MiB).
# Prints each block that does not lie in one mapping of /proc/self/maps:
# mremap moves a range of one mapping only, and realloc copies the others.
BLOCKS = """
import os, tokscan
def mapped_whole(name, start, size):
    page = os.sysconf("SC_PAGESIZE")
    first, end = start // page * page, start + size
    with open("/proc/self/maps") as maps:
        ranges = [[int(x, 16) for x in line.split()[0].split("-")] for line in maps]
    if not any(low <= first and end <= high for low, high in ranges):
        print(name)
for form in ("report", "jsonl"):
    out = tokscan.report(b"{" * 300_000, format=form, threads=1)
    mapped_whole(form, id(out), len(out) + 33)
tokens = tokscan.scan(b"a " * 1_500_000)
for name in ("line", "column", "start", "end"):
    array = getattr(tokens, name)
    mapped_whole(name, array.__array_interface__["data"][0], array.nbytes)
"""


def test_grown_blocks_keep_one_mapping_each():
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_=str(1 << 20))
    run = subprocess.run([sys.executable, "-c", BLOCKS], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, env=env)
    assert (run.returncode, run.stdout, run.stderr) == (0, "", "")
