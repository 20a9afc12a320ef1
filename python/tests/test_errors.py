"""Exceptions of the right kind, never a crash: TypeError for a wrong
argument, ValueError for a wrong value, OSError with errno and file name,
MemoryError when memory runs out."""
import array
import errno
import os
import pathlib
import subprocess
import sys
import textwrap

import numpy as np
import pytest
import tokscan

from conftest import PROGRAM


@pytest.mark.parametrize("call", [
    lambda: tokscan.scan("text"),
    lambda: tokscan.scan(None),
    lambda: tokscan.scan(42),
    lambda: tokscan.iter_tokens("text"),
    lambda: tokscan.report("text"),
    lambda: tokscan.report(b"x", threads="2"),
    lambda: tokscan.report(b"x", threads=2.0),
    lambda: tokscan.report(b"x", 1),  # format and threads are keywords only
    lambda: tokscan.scan_file(3.5),
    lambda: tokscan.scan_files("a-single-path"),
    lambda: tokscan.scan_files(b"a-single-path"),
    lambda: tokscan.scan_files([b"x", None]),
    lambda: tokscan.scan_files(["x"], threads="many"),
    lambda: tokscan.scan(b"x").text("0"),
    lambda: tokscan.report(b"x", threads=True),
    lambda: tokscan.report(b"x", format=b"jsonl"),
])
def test_type_error(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("call", [
    lambda: tokscan.report(b"x", format="xml"),
    lambda: tokscan.report(b"x", threads=0),
    lambda: tokscan.report(b"x", threads=-1),
    lambda: tokscan.scan_files([], threads=0),
    lambda: tokscan.scan_files([], threads=1025),
    lambda: tokscan.scan_files([], errors="ignore"),
    lambda: tokscan.report(b"x", threads=1025),
    lambda: tokscan.report(b"x" * 4_000_000, threads=2**48 + 1),
    lambda: tokscan.report(b"x", threads=2**64),
])
def test_value_error(call):
    with pytest.raises(ValueError):
        call()


def test_thread_counts_up_to_the_program_s_limit():
    data = b"int x = 1;\n" * 1000
    assert tokscan.report(data, threads=1024) == tokscan.report(data, threads=np.int64(1))


@pytest.mark.parametrize("value, threads", [
    (None, 1), ("", 1), ("1", 1), ("8", 8), ("0008", 8), ("1024", 1024),
    ("0", None), ("1025", None), ("-1", None), ("+2", None), (" 2", None), ("2 ", None),
    ("two", None), ("\u0663", None), ("99999999999999999999999", None),
])
def test_tokscan_threads_sets_the_default_as_for_the_program(monkeypatch, value, threads):
    if value is None:
        monkeypatch.delenv("TOKSCAN_THREADS", raising=False)
    else:
        monkeypatch.setenv("TOKSCAN_THREADS", value)
    if threads is None:
        with pytest.raises(ValueError, match="TOKSCAN_THREADS"):
            tokscan.report(b"x\n")
        program = subprocess.run([PROGRAM, "/dev/null"], stderr=subprocess.PIPE)
        assert program.returncode == 2 and b"TOKSCAN_THREADS" in program.stderr
    else:
        assert tokscan.report(b"x\n") == b"tokentype = 3, token = x\nend of line\n"
        assert tokscan._threads_from_environment() == threads
    # An explicit count does not look at the variable.
    assert tokscan.report(b"x\n", threads=2) == b"tokentype = 3, token = x\nend of line\n"


@pytest.mark.parametrize("data", [
    np.arange(5, dtype=np.int32),
    np.zeros(3, dtype=np.float64),
    np.zeros(3, dtype=np.uint16),
    array.array("i", [1, 2]),
    array.array("u", "ab"),
    memoryview(b"abcd").cast("I"),
])
def test_buffers_of_other_items_than_bytes_are_refused(data):
    for call in (tokscan.scan, tokscan.iter_tokens, tokscan.report):
        with pytest.raises(TypeError, match="bytes"):
            call(data)


def test_buffers_of_bytes_are_taken():
    data = b"a 'b' 12\n"
    expected = tokscan.report(data)
    for held in (bytearray(data), memoryview(data), np.frombuffer(data, np.uint8),
                 np.frombuffer(data, np.int8), array.array("B", data), array.array("b", data),
                 memoryview(data).cast("c"), np.repeat(np.frombuffer(data, np.uint8), 2)[::2]):
        assert tokscan.report(held) == expected, type(held)


def test_a_missing_file(tmp_path):
    missing = tmp_path / "missing.c"
    for path in (missing, str(missing), os.fsencode(missing)):
        with pytest.raises(FileNotFoundError) as caught:
            tokscan.scan_file(path)
        assert caught.value.errno == errno.ENOENT
        assert caught.value.filename == os.fspath(path)


def test_a_folder_cannot_be_read(tmp_path):
    with pytest.raises(IsADirectoryError) as caught:
        tokscan.scan_file(tmp_path)
    assert caught.value.errno == errno.EISDIR
    assert caught.value.filename == str(tmp_path)


@pytest.mark.skipif(os.geteuid() == 0, reason="root may read a file of mode 000")
def test_a_file_without_permission(tmp_path):
    path = tmp_path / "secret.c"
    path.write_bytes(b"x\n")
    path.chmod(0)
    with pytest.raises(PermissionError) as caught:
        tokscan.scan_file(path)
    assert caught.value.errno == errno.EACCES


def test_failures_may_be_returned_in_their_files_places(tmp_path):
    good = tmp_path / "good.c"
    good.write_bytes(b"x 1\n")
    missing = tmp_path / "missing"
    for threads in (1, 3):
        results = tokscan.scan_files([good, missing, tmp_path, str(good)], threads=threads,
                                     errors="return")
        assert [type(r) for r in results] == [tokscan.Tokens, FileNotFoundError,
                                              IsADirectoryError, tokscan.Tokens]
        assert results[0] == results[3] == tokscan.scan_file(good)
        assert (results[1].errno, results[1].filename) == (errno.ENOENT, str(missing))
        assert (results[2].errno, results[2].filename) == (errno.EISDIR, str(tmp_path))


def test_the_first_failure_in_list_order_is_raised(tmp_path):
    good = tmp_path / "good.c"
    good.write_bytes(b"x\n")
    paths = [good, tmp_path / "first-missing", tmp_path, tmp_path / "second-missing"]
    for threads in (1, 4):
        with pytest.raises(FileNotFoundError) as caught:
            tokscan.scan_files(paths, threads=threads)
        assert caught.value.filename == str(tmp_path / "first-missing")


# Each call in a process whose address space is limited to a little above
# what it already uses, so that the scan's memory runs out part of the way.
MEMORY_SCRIPT = textwrap.dedent("""
    import resource, sys
    import numpy, tokscan
    data = b"ab 12 'c' \\"str\\" {}\\n" * 4_000_000
    path = sys.argv[1]
    with open(path, "wb") as f:
        f.write(data)
    def limit(extra):
        with open("/proc/self/statm") as f:
            size = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (size + extra, resource.RLIM_INFINITY))
    def unlimit():
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    calls = {
        "scan": lambda: tokscan.scan(data),
        "scan of a bytearray": lambda: tokscan.scan(bytearray(data)),
        "iter_tokens": lambda: tokscan.iter_tokens(data),
        "report": lambda: tokscan.report(data),
        "report jsonl": lambda: tokscan.report(data, format="jsonl", threads=4),
        "scan_file": lambda: tokscan.scan_file(path),
        "scan_files": lambda: tokscan.scan_files([path] * 4, threads=4),
    }
    for name, call in calls.items():
        limit(96 << 20)
        try:
            call()
            print(name, "finished")
        except MemoryError:
            print(name, "MemoryError")
        finally:
            unlimit()
    print(len(tokscan.scan(b"after 1\\n")))
""")


def test_memory_running_out_is_a_memory_error(tmp_path):
    done = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT, str(tmp_path / "big.c")],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[-1] == "3"
    assert all(line.endswith(" MemoryError") for line in lines[:-1]), lines
