"""The package as a Python programmer meets it: its help, its version, its
names, stubs that the type checker finds and that match the runtime,
functions that pickle by reference, and records and columns that the data
tools take as they are."""
import concurrent.futures
import os
import pickle
import pydoc
import subprocess
import sys

import numpy as np
import pytest
import tokscan

from conftest import PROGRAM, TEXTS

PUBLIC = {"scan", "iter_tokens", "report", "scan_file", "scan_files", "Tokens", "Token",
          "TokenType", "summary", "summary_file", "summarize_files"}


def test_help_names_every_function():
    text = pydoc.render_doc(tokscan, renderer=pydoc.plaintext)
    for name in ("scan(data", "iter_tokens(data", "report(data", "scan_file(path",
                 "scan_files(paths", "class Tokens", "class Token(", "class TokenType("):
        assert name in text, name
    assert "= 'report', threads: 'Optional[int]' = None)" in text
    assert "threads: 'Optional[int]' = None, errors: \"Literal['raise', 'return']\" = 'raise'" in text
    for name in PUBLIC:
        assert getattr(tokscan, name).__doc__


def test_all_names_the_public_api():
    assert set(tokscan.__all__) == PUBLIC
    assert {n for n in dir(tokscan) if not n.startswith("_")} >= PUBLIC


def test_version_is_the_programs():
    out = subprocess.run([PROGRAM, "--version"], stdout=subprocess.PIPE, check=True, text=True)
    assert out.stdout == f"tokscan {tokscan.__version__}\n"


def test_type_names_are_the_report_s_codes():
    assert [(t.name, t.value) for t in tokscan.TokenType] == [
        ("ERROR", 1), ("END_OF_LINE", 2), ("IDENTIFIER", 3), ("INTEGER", 4), ("FLOAT", 5),
        ("STRING", 6), ("CHAR", 7), ("LEFT_BRACE", 8), ("RIGHT_BRACE", 9)]


def test_the_folder_on_the_path_holds_the_typed_package():
    folder = os.path.dirname(tokscan.__file__)
    assert {"__init__.py", "_native.pyi", "py.typed"} <= set(os.listdir(folder))


def test_stubtest_finds_no_error():
    pytest.importorskip("mypy", reason="Debian: mypy")
    out = subprocess.run([sys.executable, "-m", "mypy.stubtest", "tokscan"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert out.returncode == 0, out.stdout


def test_reprs():
    assert repr(tokscan.scan(b"a\n\0")) == (
        "<tokscan.Tokens: 2 entries, ended by a NUL at the start of line 2>")
    assert repr(tokscan.scan(b"")) == "<tokscan.Tokens: 0 entries>"
    assert repr(next(tokscan.iter_tokens(b"x"))) == (
        "Token(type=<TokenType.IDENTIFIER: 3>, text=b'x', line=1, column=1, start=0, end=1)")


def test_token_is_a_named_tuple():
    token = next(tokscan.iter_tokens(b"name\n"))
    assert type(token) is tokscan.Token
    assert tokscan.Token._fields == ("type", "text", "line", "column", "start", "end")
    assert token._asdict() == {"type": tokscan.TokenType.IDENTIFIER, "text": b"name",
                               "line": 1, "column": 1, "start": 0, "end": 4}
    assert token._replace(line=7).line == 7
    assert pickle.loads(pickle.dumps(token)) == token


def test_tokens_cannot_be_made_by_hand():
    with pytest.raises(TypeError):
        tokscan.Tokens()


# Ways to make a native object by hand, or to copy one that cannot be: each
# must be a TypeError, never an instance with no value inside (whose
# methods read nothing) nor the end of the process.  Each runs in a process
# of its own, which may end.
BY_HAND = {
    "Columns()": "C()",
    "Columns.__new__": "repr(C.__new__(C))",
    "their base's __new__": "repr(B.__new__(C))",
    "a subclass": "repr(type('X', (C,), {})())",
    "TokenIterator.__new__": "next(I.__new__(I))",
    "the iterator by its base's __new__": "next(B.__new__(I))",
    "their base": "B()",
    "a class of their base": "type('X', (B,), {})()",
    **{f"pickle of an iterator, protocol {p}": f"pickle.dumps(tokscan.iter_tokens(b'a'), {p})"
       for p in range(pickle.HIGHEST_PROTOCOL + 1)},
    "copy of an iterator": "copy.copy(tokscan.iter_tokens(b'a'))",
}


@pytest.mark.parametrize("code", BY_HAND.values(), ids=BY_HAND.keys())
def test_native_objects_cannot_be_made_by_hand(code):
    program = ("import copy, pickle, tokscan\n"
               "from tokscan._native import Columns as C, TokenIterator as I\n"
               "B = C.__base__\n"
               f"try:\n    {code}\nexcept TypeError:\n    print('TypeError')\n")
    run = subprocess.run([sys.executable, "-c", program], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    assert (run.returncode, run.stdout, run.stderr) == (0, "TypeError\n", "")


def test_functions_pickle_by_reference():
    for name in ("scan", "iter_tokens", "report", "scan_file", "scan_files"):
        function = getattr(tokscan, name)
        assert pickle.loads(pickle.dumps(function)) is function


def test_a_process_pool_maps_scan_file(tmp_path):
    paths = []
    for i, (name, data) in enumerate(TEXTS[:12]):
        path = tmp_path / f"{i}-{name}"
        path.write_bytes(data)
        paths.append(str(path))
    with concurrent.futures.ProcessPoolExecutor(max_workers=3) as pool:
        mapped = list(pool.map(tokscan.scan_file, paths))
    assert mapped == [tokscan.scan_file(p) for p in paths]
    assert mapped[0] != mapped[-1]


def test_to_dict_gives_the_columns_by_token_field():
    data = b'x = "a\\tb" 1.5e\n'
    tokens = tokscan.scan(data)
    columns = tokens.to_dict()
    assert list(columns) == list(tokscan.Token._fields)
    assert list(columns["text"]) == tokens.texts()
    for name in ("type", "line", "column", "start", "end"):
        assert columns[name] is getattr(tokens, name)
    rows = [tokscan.Token(*values) for values in zip(*columns.values())]
    assert rows == list(tokens)


def test_to_pandas_gives_a_frame_of_the_entries():
    pd = pytest.importorskip("pandas", reason="Debian: python3-pandas")
    data = b"int x = 0x1F;\n'c' \"s\"\n"
    tokens = tokscan.scan(data)
    frame = tokens.to_pandas()
    assert list(frame.columns) == list(tokscan.Token._fields)
    assert len(frame) == len(tokens)
    assert frame["type"].dtype == np.uint8 and frame["start"].dtype == np.int32
    records = pd.DataFrame(list(tokscan.iter_tokens(data)))
    assert list(records.columns) == list(tokscan.Token._fields)
    assert records["text"].tolist() == frame["text"].tolist()
    assert records["start"].tolist() == frame["start"].tolist()
    assert (frame["type"] == tokscan.TokenType.IDENTIFIER).sum() == 2
