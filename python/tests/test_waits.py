"""Waits on FIFOs: each entry that takes a path, on a FIFO nobody opens or
whose writer stalls, ends with KeyboardInterrupt at a SIGINT, and a FIFO
whose writer comes only once the call waits gives the whole result, the
same as a file of its bytes.  Each call runs in a child of its own, which a
hang cannot take the suite down with: the waits below are hang guards, each
for an event (the child has the FIFO open, the child ended)."""
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

from conftest import LARGE_TEXT

# The child: calls ENTRY with THREADS on PATHS and prints KeyboardInterrupt
# when one ended it; with --same-as FILES, prints whether the result equals
# the one for FILES (the names themselves aside).
CHILD = r"""
import sys
import tokscan

entry, threads = sys.argv[1], int(sys.argv[2])
paths = sys.argv[3:]
files = []
if "--same-as" in paths:
    at = paths.index("--same-as")
    paths, files = paths[:at], paths[at + 1:]


def unnamed(summary):
    summary.pop("file", None)
    return summary


def call(names):
    if entry == "scan_file":
        return tokscan.scan_file(names[0])
    if entry == "scan_files":
        return tokscan.scan_files(names, threads=threads)
    if entry == "summary_file":
        return unnamed(tokscan.summary_file(names[0], top=5, threads=threads))
    return [unnamed(s) for s in tokscan.summarize_files(names, top=5, threads=threads)]


try:
    result = call(paths)
except KeyboardInterrupt:
    print("KeyboardInterrupt")
    sys.exit(0)
print("equal" if result == call(files) else "differ")
"""

# What a hang is taken to be: far beyond any wait the calls should have.
HANG = 60

# (entry, threads): scan_file has no threads of its own.
CALLS = [("scan_file", 1)] + [(entry, threads)
                              for entry in ("scan_files", "summary_file", "summarize_files")
                              for threads in (1, 3, 8, 64)]
CALL_IDS = [f"{entry}-{threads}" for entry, threads in CALLS]


def until(ready):
    """Polls `ready` until it holds, or HANG seconds have passed; whether it holds."""
    deadline = time.monotonic() + HANG
    while not ready():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def holds_open(pid, path):
    """Whether process `pid` has `path` open."""
    folder = f"/proc/{pid}/fd"
    try:
        names = os.listdir(folder)
    except FileNotFoundError:
        return False
    for name in names:
        try:
            if os.readlink(os.path.join(folder, name)) == path:
                return True
        except OSError:
            pass  # closed meanwhile
    return False


def paths_for(entry, tmp_path, last):
    """The paths a call takes: a list's, a file before `last`."""
    if entry in ("scan_file", "summary_file"):
        return [last]
    first = tmp_path / "first.txt"
    first.write_bytes(b"int a = 1; \"s\" {}\n")
    return [str(first), last]


def start(entry, threads, paths):
    return subprocess.Popen([sys.executable, "-c", CHILD, entry, str(threads), *paths],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(child):
    """The child's standard output once it ends; a hang fails the test."""
    try:
        out, err = child.communicate(timeout=HANG)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        pytest.fail("the call did not end")
    assert err == "" and child.returncode == 0, err
    return out


def make_fifo(tmp_path):
    fifo = str(tmp_path / "fifo")
    os.mkfifo(fifo)
    return fifo


class Writer(threading.Thread):
    """Writes `data` into the FIFO that a reader has open, then closes it, or
    with `hold`, keeps it open until close(); a reader that went away ends it."""

    def __init__(self, fifo, data, hold):
        super().__init__(daemon=True)
        self.fifo, self.data, self.hold, self.fd = fifo, data, hold, None
        self.start()

    def run(self):
        try:
            # Only once a reader has it open does this open succeed.
            self.fd = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
            os.set_blocking(self.fd, True)
            view = memoryview(self.data)
            while view:
                view = view[os.write(self.fd, view):]
        except OSError:
            pass
        if not self.hold:
            self.close()

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


@pytest.mark.parametrize("writer", ["none", "stalled"])
@pytest.mark.parametrize("entry,threads", CALLS, ids=CALL_IDS)
def test_a_wait_on_a_fifo_ends_at_sigint(tmp_path, entry, threads, writer):
    fifo = make_fifo(tmp_path)
    child = start(entry, threads, paths_for(entry, tmp_path, fifo))
    feeder = None
    try:
        assert until(lambda: holds_open(child.pid, fifo)), "the call never opened the FIFO"
        if writer == "stalled":
            # A writer that sends enough for several threads to share, then
            # holds the FIFO open, sending nothing more.
            feeder = Writer(fifo, LARGE_TEXT, hold=True)
            feeder.join(timeout=HANG)
            assert not feeder.is_alive(), "the call did not read what was written"
        child.send_signal(signal.SIGINT)
        assert finish(child) == "KeyboardInterrupt\n"
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        if feeder is not None:
            feeder.close()


@pytest.mark.parametrize("entry,threads", CALLS, ids=CALL_IDS)
def test_a_fifo_whose_writer_comes_late_gives_the_whole_result(tmp_path, entry, threads):
    fifo = make_fifo(tmp_path)
    same = tmp_path / "same.txt"
    same.write_bytes(LARGE_TEXT)
    paths = paths_for(entry, tmp_path, fifo)
    files = paths[:-1] + [str(same)]
    child = start(entry, threads, [*paths, "--same-as", *files])
    try:
        # The writer opens only once the call has the FIFO open, and so
        # comes after the call's open: a call that read the FIFO as ended
        # then would give an empty file's result.
        assert until(lambda: holds_open(child.pid, fifo)), "the call never opened the FIFO"
        Writer(fifo, LARGE_TEXT, hold=False)
        assert finish(child) == "equal\n"
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
