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


def test_a_list_s_json_lines_load_as_data(tmp_path):
    """Every object of a list's JSON Lines names its file and has a type; every
    listed file ends with its "file end" object, an empty one too; the README's
    way into pandas keeps the integer columns integers."""
    import json
    import os
    import subprocess

    from conftest import PROGRAM

    files = {"a.c": b"int x = 1;\n'c' \"s\n", "empty.c": b"", "nul.c": b"y\n\0z\n",
             os.fsdecode(b"odd\xff.c"): b"q\n"}
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    names = [*files, "missing.c"]
    out = subprocess.run([PROGRAM, "--format=jsonl", "--each", *names], cwd=tmp_path,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    objects = [json.loads(line) for line in out.splitlines()]
    assert all("file" in o and "type" in o for o in objects)
    kinds = {o["type"] for o in objects} - {t.name.lower().replace("_", " ")
                                             for t in tokscan.TokenType}
    assert kinds == {"nul end", "unreadable", "file end"}
    ends = [o for o in objects if o["type"] == "file end"]
    assert [o["file"] for o in ends] == ["a.c", "empty.c", "nul.c", "odd\ufffd.c", "missing.c"]
    assert [o["lines"] for o in ends] == [2, 0, 1, 1, 0]
    assert [o.get("ended") is not None for o in ends] == [False, False, True, False, False]
    assert ends[3]["file_bytes"] == "b2Rk/y5j"
    for name, data in files.items():
        entries = [o for o in objects if o["file"] == name.replace("\udcff", "\ufffd")
                   and "code" in o]
        assert len(entries) == len(tokscan.scan(data)), name

    pd = pytest.importorskip("pandas", reason="Debian: python3-pandas")
    frame = pd.read_json(out.decode(), lines=True)
    tokens = frame[frame["code"].notna()].astype({"line": "Int64", "code": "Int64"})
    assert tokens["code"].dtype == "Int64"
    assert frame.groupby("file")["type"].count().to_dict() == {
        "a.c": 7, "empty.c": 1, "missing.c": 2, "nul.c": 4, "odd\ufffd.c": 3}


@pytest.mark.parametrize("data", [b"{" * 300_000, b"{\n" * 100_000, b"\n" * 5000, b"x", b""],
                         ids=["braces", "brace-lines", "line-ends", "one-byte", "empty"])
@pytest.mark.parametrize("form", ["report", "jsonl"])
def test_a_report_many_times_its_input_grows_in_place(data, form):
    # Braces give some 25 report bytes (80 of JSON Lines) per input byte,
    # far past the room made at first.
    args = ("--format=jsonl",) if form == "jsonl" else ()
    for threads in (1, 4):
        assert tokscan.report(data, format=form, threads=threads) == program_output(data, *args)
