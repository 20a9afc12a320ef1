"""summary(), summary_file() and summarize_files() against the program's
`--summary --format=jsonl`: the same objects, as dicts, on every text and
at every thread count, failures raised or returned in their place."""
import json
import os

import pytest
import tokscan

from conftest import LARGE_TEXT, PROGRAM, program_output


def program_summary(data, *args):
    """The program's summary object of a file of `data`, without its name."""
    objects = [json.loads(line) for line in program_output(
        data, "--summary", "--format=jsonl", *args).splitlines()]
    assert len(objects) == 1
    del objects[0]["file"]
    return objects[0]


def test_summary_is_the_programs(text):
    assert tokscan.summary(text) == program_summary(text)
    assert tokscan.summary(bytearray(text), top=50) == program_summary(text, "--top=50")


@pytest.mark.parametrize("threads", [1, 2, 8])
def test_summary_on_threads(threads):
    data = LARGE_TEXT + b"\0after\n" + LARGE_TEXT[:1000]
    assert tokscan.summary(data, top=10, threads=threads) == program_summary(data, "--top=10")
    assert tokscan.summary(data, top=None, threads=threads) == program_summary(data, "--top=all")


def test_summary_of_a_strided_view():
    data = b"one two\nthree\n"
    doubled = bytes(b for b in data for _ in (0, 1))
    assert tokscan.summary(memoryview(doubled)[::2]) == tokscan.summary(data)


@pytest.mark.parametrize("bad, error", [
    ({"top": -1}, ValueError), ({"top": 1_000_001}, ValueError), ({"threads": 0}, ValueError),
    ({"threads": 2**48 + 1}, ValueError), ({"top": "3"}, TypeError), ({"threads": True}, TypeError),
])
def test_arguments_are_checked(bad, error):
    with pytest.raises(error):
        tokscan.summary(b"a\n", **bad)


def test_summary_file(tmp_path):
    path = tmp_path / "a.c"
    path.write_bytes(LARGE_TEXT)
    got = tokscan.summary_file(path, top=5, threads=4)
    assert got["file"] == str(path)
    del got["file"]
    assert got == program_summary(LARGE_TEXT, "--top=5")
    with pytest.raises(FileNotFoundError) as raised:
        tokscan.summary_file(tmp_path / "missing.c")
    assert raised.value.filename == str(tmp_path / "missing.c")
    with pytest.raises(IsADirectoryError):
        tokscan.summary_file(tmp_path)


def test_summarize_files_is_the_programs_list(tmp_path):
    names = []
    for i, data in enumerate([LARGE_TEXT[:5000], b"a\n\0b\n", b"", LARGE_TEXT[:99]]):
        names.append(str(tmp_path / f"{i}.c"))
        with open(names[-1], "wb") as f:
            f.write(data)
    listed = names[:2] + [str(tmp_path / "missing.c"), str(tmp_path)] + names[2:]
    import subprocess
    out = subprocess.run([PROGRAM, "--summary", "--format=jsonl", "--top=20", "--each", *listed],
                         capture_output=True, check=False).stdout
    want = [json.loads(line) for line in out.splitlines()]
    for threads in (1, 3):
        got = tokscan.summarize_files(listed, top=20, errors="return", threads=threads)
        assert got == want
        # One dict a path, a folder's too, then the total.
        assert [row["type"] for row in got] == ["summary"] * 2 + ["unreadable"] * 2 + [
            "summary"] * 2 + ["total"]
        assert "bytes" not in got[3]
    with pytest.raises(FileNotFoundError):
        tokscan.summarize_files(listed)
    assert tokscan.summarize_files([])[-1]["files"] == 0
    with pytest.raises(TypeError):
        tokscan.summarize_files("a.c")


def test_a_frame_takes_the_dicts(tmp_path):
    pandas = pytest.importorskip("pandas")
    path = tmp_path / "a.c"
    path.write_bytes(b"int x;\n")
    rows = tokscan.summarize_files([path, path])[:-1]
    frame = pandas.DataFrame(rows)
    assert list(frame["tokens"]) == [2, 2]
    assert frame["counts"][0]["identifier"] == 2
