"""Threads: scan_files on several threads gives what one file at a time
gives, several Python threads may scan at once, and the interpreter's lock
is released while the library scans."""
import concurrent.futures
import threading

import numpy as np
import pytest

import tokscan

from conftest import LARGE_TEXT, TEXTS
from test_columns import entries_of


def write_files(folder):
    paths = []
    for i, (name, data) in enumerate(TEXTS):
        path = folder / f"{i:02}-{name}.c"
        path.write_bytes(data)
        paths.append(path)
    return paths


def test_scan_files_is_scan_of_each_file_in_order(tmp_path):
    paths = write_files(tmp_path)
    expected = [entries_of(tokscan.scan(p.read_bytes())) for p in paths]
    for threads in (None, 1, 2, 8, 64):
        results = tokscan.scan_files(paths, threads=threads)
        assert [entries_of(r) for r in results] == expected, threads
    assert [entries_of(tokscan.scan_file(p)) for p in paths] == expected
    assert tokscan.scan_files([]) == []
    assert len(tokscan.scan_files(iter([str(paths[0])] * 3))) == 3


def columns_of(tokens):
    """The columns' bytes, and the content of every entry kept apart."""
    arrays = tuple(getattr(tokens, name).tobytes() for name in ("type", "line", "column",
                                                                "start", "end"))
    return arrays + (tokens._columns.__getstate__()[7],)


def test_python_threads_scanning_at_once():
    texts = [data for _, data in TEXTS] + [LARGE_TEXT]
    expected = [(columns_of(tokscan.scan(t)), tokscan.report(t)) for t in texts]

    def work(i):
        data = texts[i % len(texts)]
        return columns_of(tokscan.scan(bytearray(data))), tokscan.report(data, threads=2)

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(work, range(4 * len(texts))))
    assert results == [expected[i % len(texts)] for i in range(4 * len(texts))]


def test_the_lock_is_released_while_the_library_scans():
    # While another thread is inside scan(), this one runs Python code: it
    # could not if the interpreter's lock were held for the whole scan.
    data = LARGE_TEXT * 8
    started = threading.Event()
    finished = threading.Event()

    def scan():
        started.set()
        tokscan.scan(data)
        finished.set()

    worker = threading.Thread(target=scan)
    worker.start()
    started.wait()
    steps = 0
    while not finished.is_set():
        steps += 1
    worker.join()
    assert steps > 10_000


def test_one_iterator_shared_by_threads():
    # Every entry comes out once, whichever thread takes it; a thread that
    # asks while another is inside the library is told so.
    data = LARGE_TEXT[:400_000]
    iterator = tokscan.iter_tokens(data)
    taken = [[] for _ in range(4)]

    def take(mine):
        while True:
            try:
                mine.append(next(iterator))
            except StopIteration:
                return
            except ValueError as error:
                assert "already executing" in str(error)

    threads = [threading.Thread(target=take, args=(mine,)) for mine in taken]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert sorted(r for mine in taken for r in mine) == sorted(tokscan.iter_tokens(data))


def _ranges_texts():
    """Texts of several MiB whose ranges meet in every way lines can: CR LF
    pairs, lone CRs, empty lines, errors, a NUL at a line's start late on,
    one inside a line, and no final line end."""
    lines = [b"int x%d = 0x1F; \"s\\n\" 'c' 1.5e+3 {} // n" % i for i in range(25_000)]
    crlf = b"\r\n".join(lines)
    mixed = b"".join(line + (b"\r", b"\n", b"\r\n", b"\n\n", b"\"open\n")[i % 5]
                     for i, line in enumerate(lines * 2))
    late_nul = mixed[:len(mixed) * 3 // 4] + b"\n\0after\n" + mixed
    return [("crlf", crlf * 2), ("mixed", mixed), ("late-nul", late_nul),
            ("nul-inside", mixed.replace(b"{}", b"{\0}")), ("empty-lines", b"\n" * 3_000_000)]


@pytest.mark.parametrize("name, data", _ranges_texts(), ids=lambda v: v if isinstance(v, str) else "")
def test_scan_on_several_threads_gives_the_same_columns(name, data):
    expected = tokscan.scan(data, threads=1)
    for threads in (2, 3, 8):
        tokens = tokscan.scan(data, threads=threads)
        assert tokens == expected, (name, threads)
        assert [getattr(tokens, c).dtype for c in ("line", "start")] == [np.int32, np.int32]
    assert tokscan.scan(bytearray(data), threads=4) == expected
