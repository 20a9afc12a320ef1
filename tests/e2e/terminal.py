#!/usr/bin/python3
"""terminal.py TOKSCAN: tokscan at a real pseudo-terminal.

Names that could drive the terminal reach it escaped on both streams; the
status line (--progress) is redrawn in place within the terminal's width in
display columns, follows a resize, is not drawn while the report goes to the
same terminal, and ends with a last line, whole and on a line of its own,
also on Ctrl-C, SIGTERM and a closed output pipe, after which tokscan dies
by that signal (or, with SIGPIPE ignored, says it could not write).

Nothing here waits on a clock to decide: each step waits for what the
terminal shows (a FIFO is fed, a key sent, only once the status line is
there), with a long timeout that only a broken run reaches.  Exit status
77 (skipped) where no pseudo-terminal can be had.
"""

import fcntl
import os
import re
import select
import signal
import struct
import sys
import tempfile
import termios
import time
import unicodedata

TOKSCAN = os.path.realpath(sys.argv[1])
PATIENCE = 60.0  # seconds; only a run that misbehaves waits this long
failures = 0

CJK_NAME = "\u4e2d" * 30  # 60 columns, 90 bytes
LIVE_CLIMB = re.compile(rb"\x1b\[\d+A\x1b\[J")
FINAL = re.compile(r"tokscan: .*MB read in [0-9.]+ s, [0-9.]+ MB/s(, \d+ failed)?")


def report(ok, name, detail=""):
    global failures
    if ok:
        print("ok   " + name)
    else:
        failures += 1
        print("FAIL " + name + (": " + detail if detail else ""))


def columns_of(text):
    """Display columns, as a terminal counts them."""
    width = 0
    for character in text:
        if unicodedata.combining(character) or unicodedata.category(character) == "Cf":
            continue
        width += 2 if unicodedata.east_asian_width(character) in "WF" else 1
    return width


class Child:
    """tokscan on a new pseudo-terminal of `columns`: standard error the
    terminal, standard output too unless `stdout` (a descriptor) is given."""

    def __init__(self, args, columns, stdout=None, stdin=None, locale="C.UTF-8",
                 sigpipe=signal.SIG_DFL, threads=None):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        attributes = termios.tcgetattr(slave)
        attributes[1] &= ~termios.OPOST  # bytes as written: LF stays LF
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("LC_", "LANG", "TOKSCAN_"))}
        env["LC_ALL"] = locale
        if threads is not None:
            env["TOKSCAN_THREADS"] = str(threads)
        pid = os.fork()
        if pid == 0:
            try:
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                os.dup2(slave if stdin is None else stdin, 0)
                os.dup2(slave if stdout is None else stdout, 1)
                os.dup2(slave, 2)
                for number in (signal.SIGINT, signal.SIGTERM, signal.SIGWINCH):
                    signal.signal(number, signal.SIG_DFL)
                signal.signal(signal.SIGPIPE, sigpipe)
                os.execve(TOKSCAN, [TOKSCAN] + args, env)
            finally:
                os._exit(127)
        os.close(slave)
        self.pid = pid
        self.master = master
        self.seen = b""
        self.status = None

    def _read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return True
        try:
            chunk = os.read(self.master, 65536)
        except OSError:  # EIO: the terminal's last holder is gone
            chunk = b""
        self.seen += chunk
        return bool(chunk)

    def wait_for(self, predicate, what):
        """Reads until predicate(seen) holds; False after PATIENCE."""
        deadline = time.monotonic() + PATIENCE
        while not predicate(self.seen):
            left = deadline - time.monotonic()
            if left <= 0 or not self._read(min(left, 1.0)):
                if not predicate(self.seen):
                    print("  waited in vain for " + what + "; seen: " + repr(self.seen[-300:]))
                    return False
        return True

    def finish(self):
        """Reads to the end and reaps the child: its wait status."""
        deadline = time.monotonic() + PATIENCE
        while self._read(1.0) and time.monotonic() < deadline:
            pass
        if self.status is None:
            _, self.status = os.waitpid(self.pid, 0)
        os.close(self.master)
        return self.status

    def text(self):
        return self.seen.decode("utf-8", "replace")


def segments(seen):
    """What each \\r or \\n starts, its cursor movements and the padding
    after it taken out."""
    text = LIVE_CLIMB.sub(b"", seen).decode("utf-8", "replace")
    return [part.rstrip(" ") for part in re.split(r"[\r\n]", text) if part.strip(" ")]


def live_lines(seen):
    """The status lines drawn live: not the last, nor a message."""
    return [part for part in segments(seen) if part.startswith("tokscan: ") and
            not FINAL.fullmatch(part) and "Couldn't" not in part]


def await_reader(path):
    """Waits until tokscan has the FIFO open for reading (so that it is
    running, its handlers in place); returns the write end."""
    deadline = time.monotonic() + PATIENCE
    while True:
        try:
            return os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.01)


def feed_fifo(path, data=b"f\n"):
    fifo = await_reader(path)
    os.write(fifo, data)
    os.close(fifo)


def died_by(status, number):
    return os.WIFSIGNALED(status) and os.WTERMSIG(status) == number


def describe(status):
    if os.WIFSIGNALED(status):
        return "died by signal %d" % os.WTERMSIG(status)
    return "exit status %d" % os.WEXITSTATUS(status)


def plain_report(*args):
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.dup2(write, 1)
        os.execv(TOKSCAN, [TOKSCAN] + list(args))
    os.close(write)
    out = b""
    while True:
        chunk = os.read(read, 65536)
        if not chunk:
            break
        out += chunk
    os.close(read)
    os.waitpid(pid, 0)
    return out


def check_names():
    """ESC, BEL, DEL, U+009B and 0xFF in names: escaped on the terminal."""
    names = [b"esc\x1b[31mred", b"bel\x07", b"del\x7f", b"csi\xc2\x9b", b"ff\xff"]
    for name in names:
        with open(name, "wb") as f:
            f.write(b"d\n")
    shown = [b"esc\\x1b[31mred", b"bel\\x07", b"del\\x7f", b"csi\\xc2\\x9b", b"ff\\xff"]
    expected = b"".join(b"==> " + s + b" <==\ntokentype = 3, token = d\nend of line\n"
                        for s in shown)
    child = Child(["--each"] + [os.fsdecode(n) for n in names], 60)
    status = child.finish()
    report(child.seen == expected and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0,
           "names with ESC, BEL, DEL, U+009B and 0xFF reach the terminal escaped",
           repr(child.seen))
    missing = [n + b".gone" for n in names]
    child = Child(["--each"] + [os.fsdecode(n) for n in missing], 60, stdout=os.open(
        os.devnull, os.O_WRONLY))
    child.finish()
    raw = re.search(rb"[\x00-\x08\x0b-\x0c\x0e-\x1f\x7f\xff]|\xc2\x9b", child.seen)
    report(raw is None and child.seen.count(b"tokscan: '") == len(names),
           "the same names on standard error: escaped", repr(child.seen))


def check_one_file_slowly():
    """--progress on one input read slowly: redrawn with bytes and rate."""
    read, write = os.pipe()
    null = os.open(os.devnull, os.O_WRONLY)
    child = Child(["--progress", "/dev/stdin"], 60, stdout=null, stdin=read)
    os.close(read)
    os.close(null)
    chunk = (b"a" * 99 + b"\n") * 10000  # 1 MB
    ok = True
    for megabytes in (1, 2, 3):
        os.write(write, chunk)
        # Shown twice: the count is there, and the line is redrawn with it.
        needle = ("tokscan: %d.0 MB read, " % megabytes).encode()
        ok = ok and child.wait_for(lambda seen, n=needle: seen.count(n) >= 2, needle.decode())
    os.close(write)
    status = child.finish()
    lives = live_lines(child.seen)
    final = segments(child.seen)[-1] if segments(child.seen) else ""
    report(ok and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0 and
           all(re.fullmatch(r"tokscan: [0-9.]+ MB read, [0-9.]+ MB/s *", line) for line in lives)
           and len(lives) >= 2 and re.fullmatch(r"tokscan: 3\.0 MB read in [0-9.]+ s, "
                                                r"[0-9.]+ MB/s", final) is not None,
           "--progress on one input from a slow pipe: redrawn with bytes and rate, a last line",
           repr(child.seen[-400:]))


def check_share_of_a_file():
    """--progress on a regular file: the share of its size read."""
    with open("big", "wb") as f:
        f.write(b"a\n" * 5_000_000)  # 10 MB, a report of 185 MB
    read, write = os.pipe()
    child = Child(["--progress", "big"], 80, stdout=write, threads=1)
    os.close(write)
    # Its output unread, tokscan soon waits with part of the file read.
    ok = child.wait_for(lambda seen: re.search(rb"MB read \(\d+ % of 10\.0 MB\)", seen), "a share")
    drained = 0
    while True:
        chunk = os.read(read, 1 << 20)
        if not chunk:
            break
        drained += len(chunk)
    os.close(read)
    status = child.finish()
    os.remove("big")
    report(ok and drained == 185_000_000 and os.WEXITSTATUS(status) == 0,
           "--progress on a regular file: the share of its size", repr(child.seen[-300:]))


def check_width(columns, locale):
    """A long CJK name: no live line past the width, its end shown; the
    last line whole."""
    os.mkfifo(CJK_NAME)
    with open("list0", "wb") as f:
        f.write(b"ok\0" + CJK_NAME.encode() + b"\0ok\0")
    out = os.open("out", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    child = Child(["--progress", "--files0-from=list0"], columns, stdout=out, locale=locale)
    os.close(out)
    ok = child.wait_for(lambda seen: len(live_lines(seen)) >= 2, "two live lines")
    feed_fifo(CJK_NAME)
    status = child.finish()
    os.remove(CJK_NAME)
    lives = live_lines(child.seen)
    widest = max((columns_of(line) for line in lives), default=0)
    ends = all(line.rstrip(" ").endswith("\u4e2d'") for line in lives) if columns >= 60 else True
    final = segments(child.seen)[-1] if segments(child.seen) else ""
    report(ok and os.WEXITSTATUS(status) == 0 and widest < columns and ends and
           re.fullmatch(r"tokscan: 3/3 files, [0-9.]+ MB read in [0-9.]+ s, [0-9.]+ MB/s", final)
           is not None and child.seen.endswith(b"\n"),
           "%d columns, LC_ALL=%s: live lines at most %d wide (widest %d), the name's end, "
           "the last line whole" % (columns, locale, columns - 1, widest), repr(child.seen[-300:]))


def check_resize():
    """A resize: the line follows at once, the old one climbed over."""
    os.mkfifo("fifo")
    out = os.open("out", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    child = Child(["--progress", "--each", "ok", "fifo", CJK_NAME], 60, stdout=out)
    os.close(out)
    ok = child.wait_for(lambda seen: len(live_lines(seen)) >= 1, "a live line")
    before = len(child.seen)
    fcntl.ioctl(child.master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 30, 0, 0))
    ok = ok and child.wait_for(lambda seen: LIVE_CLIMB.search(seen, before), "the climb")
    ok = ok and child.wait_for(lambda seen: len(live_lines(seen[before:])) >= 2, "two more lines")
    feed_fifo("fifo")
    status = child.finish()
    os.remove("fifo")
    after = live_lines(child.seen[before:])
    report(ok and os.WEXITSTATUS(status) == 1 and after and
           max(columns_of(line) for line in after) < 30,
           "a resize to 30 columns: the line follows, climbing over the old one",
           repr(child.seen[-300:]))


def check_same_terminal():
    """Standard output on the same terminal: no status line but the last,
    after the report's last byte."""
    os.mkfifo("fifo")
    child = Child(["--progress", "--each", "ok", "fifo", "ok"], 60)
    fifo = await_reader("fifo")
    # A live line would be drawn within this time; none may be.
    time.sleep(1.0)
    os.write(fifo, b"f\n")
    os.close(fifo)
    ok = True
    status = child.finish()
    os.remove("fifo")
    expected = plain_report("--each", "ok") + b"==> fifo <==\ntokentype = 3, token = f\n" \
        b"end of line\n" + plain_report("--each", "ok")
    tail = child.seen[len(expected):].decode("utf-8", "replace").rstrip(" \n") + "\n"
    report(ok and os.WEXITSTATUS(status) == 0 and child.seen.startswith(expected) and
           re.fullmatch(r"\rtokscan: 3/3 files, [0-9.]+ MB read in [0-9.]+ s, [0-9.]+ MB/s\n",
                        tail) is not None,
           "stdout on the same terminal: the report, then the last line alone",
           repr(child.seen[-300:]))


def check_stop(send, number, name, same_terminal=False):
    """A run stopped while it waits on a FIFO: the last line, then death by
    the same signal."""
    os.mkfifo("fifo")
    out = None if same_terminal else os.open("out", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    child = Child(["--progress", "--each", "ok", "fifo"], 60, stdout=out)
    fifo = await_reader("fifo")  # tokscan now waits to read it
    ok = True
    if out is not None:
        os.close(out)
        ok = child.wait_for(lambda seen: len(live_lines(seen)) >= 1, "a live line")
    send(child)
    status = child.finish()
    os.close(fifo)
    os.remove("fifo")
    final = segments(child.seen)[-1] if segments(child.seen) else ""
    report(ok and died_by(status, number) and
           # "ok" may be done or not: with several threads it may still wait
           # to be written when the FIFO is opened.
           re.fullmatch(r"(\^C)?tokscan: [01]/2 files, [0-9.]+ MB read in [0-9.]+ s, "
                        r"[0-9.]+ MB/s", final) is not None and child.seen.endswith(b"\n"),
           name + ": the last line on the screen, then death by the signal (" +
           describe(status) + ")", repr(child.seen[-300:]))


def check_closed_pipe(sigpipe, name):
    """Standard output a pipe nobody reads any more."""
    read, write = os.pipe()
    os.close(read)
    child = Child(["--progress", "--each", "ok", "ok"], 60, stdout=write, sigpipe=sigpipe)
    os.close(write)
    status = child.finish()
    lines = [part for part in segments(child.seen) if part.strip()]
    prefixed = all(line.startswith("tokscan: ") for line in lines)
    if sigpipe == signal.SIG_DFL:
        ok = died_by(status, signal.SIGPIPE) and lines and FINAL.fullmatch(lines[-1])
    else:
        ok = (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1 and len(lines) >= 2 and
              FINAL.fullmatch(lines[-2]) and lines[-1] == "tokscan: Couldn't write output")
    report(bool(ok) and prefixed, name + " (" + describe(status) + ")", repr(child.seen))


def main():
    try:
        os.close(os.openpty()[0])
    except OSError:
        print("skip: no pseudo-terminal")
        sys.exit(77)
    scratch = tempfile.mkdtemp()
    os.chdir(scratch)
    with open("ok", "wb") as f:
        f.write(b"a b\n")
    check_names()
    check_one_file_slowly()
    check_share_of_a_file()
    for columns, locale in ((60, "C.UTF-8"), (60, "C"), (30, "C.UTF-8")):
        check_width(columns, locale)
    check_resize()
    check_same_terminal()
    check_stop(lambda child: os.write(child.master, b"\x03"), signal.SIGINT, "Ctrl-C")
    check_stop(lambda child: os.write(child.master, b"\x03"), signal.SIGINT,
               "Ctrl-C with stdout on the terminal", same_terminal=True)
    check_stop(lambda child: os.kill(child.pid, signal.SIGTERM), signal.SIGTERM, "SIGTERM")
    check_closed_pipe(signal.SIG_DFL, "a closed output pipe: the last line, then SIGPIPE")
    check_closed_pipe(signal.SIG_IGN, "a closed output pipe with SIGPIPE ignored: the last "
                      "line, then 'tokscan: Couldn't write output' and status 1")
    for name in os.listdir("."):
        os.remove(name)
    os.chdir("/")
    os.rmdir(scratch)
    sys.exit(1 if failures else 0)


main()
