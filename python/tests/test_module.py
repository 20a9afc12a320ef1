"""The module as a Python programmer meets it: its help, its version, its
names, and type stubs that name what it has."""
import ast
import os
import pydoc
import subprocess

import tokscan

from conftest import PROGRAM

STUBS = os.path.join(os.path.dirname(__file__), "..", "tokscan.pyi")
PUBLIC = {"scan", "iter_tokens", "report", "scan_file", "scan_files", "Tokens", "Token",
          "TokenType", "TokenIterator", "__version__", "summary", "summary_file",
          "summarize_files"}


def test_help_names_every_function():
    text = pydoc.render_doc(tokscan, renderer=pydoc.plaintext)
    for name in ("scan(data)", "iter_tokens(data)", "report(data, *, format='report'",
                 "scan_file(path)", "scan_files(paths, *, threads=None)", "class Tokens"):
        assert name in text, name
    for name in PUBLIC - {"__version__"}:
        assert getattr(tokscan, name).__doc__


def test_version_is_the_programs():
    out = subprocess.run([PROGRAM, "--version"], stdout=subprocess.PIPE, check=True, text=True)
    assert out.stdout == f"tokscan {tokscan.__version__}\n"


def test_type_names_are_the_report_s_codes():
    assert [(t.name, t.value) for t in tokscan.TokenType] == [
        ("ERROR", 1), ("END_OF_LINE", 2), ("IDENTIFIER", 3), ("INTEGER", 4), ("FLOAT", 5),
        ("STRING", 6), ("CHAR", 7), ("LEFT_BRACE", 8), ("RIGHT_BRACE", 9)]


def test_stubs_name_what_the_module_has():
    with open(STUBS) as f:
        tree = ast.parse(f.read())
    named = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            named.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            named.add(node.target.id)
    assert {n for n in named if not n.startswith("_") or n == "__version__"} == PUBLIC
    assert {n for n in dir(tokscan) if not n.startswith("_")} == PUBLIC - {"__version__"}
    tokens = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "Tokens")
    members = {n.name for n in tokens.body if isinstance(n, ast.FunctionDef)}
    assert {m for m in members if not m.startswith("_")} == {
        m for m in dir(tokscan.Tokens) if not m.startswith("_")}


def test_reprs():
    assert repr(tokscan.scan(b"a\n\0")) == (
        "<tokscan.Tokens: 2 entries, ended by a NUL at the start of line 2>")
    assert repr(tokscan.scan(b"")) == "<tokscan.Tokens: 0 entries>"
    assert repr(next(tokscan.iter_tokens(b"x"))) == (
        "tokscan.Token(type=<TokenType.IDENTIFIER: 3>, text=b'x', line=1, column=1)")
