"""report() against the program: the same bytes, in both formats, from every
kind of bytes-like object and on several threads."""
import mmap

import pytest
import tokscan

from conftest import LARGE_TEXT, program_output


def holders(data):
    """`data` as each kind of object report() takes."""
    yield bytes(data)
    yield bytearray(data)
    yield memoryview(data)
    # Every byte twice, then every other one: a memoryview that is not contiguous.
    yield memoryview(bytes(b for b in data for _ in (0, 1)))[::2]
    if data:
        m = mmap.mmap(-1, len(data))
        m.write(data)
        yield m


@pytest.mark.parametrize("fmt, args", [("report", ()), ("jsonl", ("--format=jsonl",))])
def test_report_is_the_programs_output(text, fmt, args):
    expected = program_output(text, *args)
    for held in holders(text):
        assert tokscan.report(held, format=fmt) == expected, type(held).__name__


@pytest.mark.parametrize("fmt, args", [("report", ()), ("jsonl", ("--format=jsonl",))])
@pytest.mark.parametrize("threads", [1, 2, 4, 8])
def test_report_on_several_threads(fmt, args, threads):
    assert tokscan.report(LARGE_TEXT, format=fmt, threads=threads) == program_output(
        LARGE_TEXT, *args)


def test_report_format_is_the_default():
    assert tokscan.report(b"x\n") == tokscan.report(b"x\n", format="report")
    assert tokscan.report(b"x\n") == b"tokentype = 3, token = x\nend of line\n"
