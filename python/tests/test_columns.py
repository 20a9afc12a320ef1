"""scan() against iter_tokens() and against the input: the same entries, the
spans cut out of the input, and what survives a pickle."""
import json
import mmap
import pickle

import numpy as np
import pytest
import tokscan
from tokscan._native import unpickle_columns

from conftest import LARGE_TEXT, program_output

LITERALS = {tokscan.TokenType.STRING, tokscan.TokenType.CHAR, tokscan.TokenType.ERROR}


def entries_of(tokens):
    """The columns as (type, text, line, column, start, end) tuples."""
    return [(int(tokens.type[i]), tokens.text(i), int(tokens.line[i]), int(tokens.column[i]),
             int(tokens.start[i]), int(tokens.end[i])) for i in range(len(tokens))]


def test_columns_are_the_iterators_entries(text):
    tokens = tokscan.scan(text)
    records = list(tokscan.iter_tokens(text))
    assert entries_of(tokens) == [tuple(r) for r in records]
    assert list(tokens) == records
    assert [tokens[i] for i in range(-len(tokens), 0)] == records
    lengths = {len(getattr(tokens, name)) for name in ("type", "line", "column", "start", "end")}
    assert lengths == {len(tokens)}


def test_spans_cut_the_input(text):
    tokens = tokscan.scan(text)
    for i in range(len(tokens)):
        start, end = int(tokens.start[i]), int(tokens.end[i])
        kind = tokscan.TokenType(int(tokens.type[i]))
        if kind == tokscan.TokenType.END_OF_LINE:
            assert start == end and text[start:start + 1] in (b"", b"\n", b"\r")
        elif kind in LITERALS:
            assert 0 <= start < end <= len(text)
        else:
            assert text[start:end] == tokens.text(i)


@pytest.mark.parametrize("data, index, column, span", [
    (b"x = 0x1F;\n", 1, 5, (4, 8)),
    (b'  "a\\nb" z', 0, 3, (2, 8)),
    (b"'ab'\n", 0, 1, (0, 4)),
    (b"1.5e after", 0, 1, (0, 5)),
])
def test_columns_and_spans_of_tokens(data, index, column, span):
    tokens = tokscan.scan(data)
    assert int(tokens.column[index]) == column
    assert (int(tokens.start[index]), int(tokens.end[index])) == span


def test_end_of_line_column_is_just_past_the_line():
    tokens = tokscan.scan(b"ab cd\n\nxyz")
    ends = [int(c) for t, c in zip(tokens.type, tokens.column) if t == tokscan.TokenType.END_OF_LINE]
    assert ends == [6, 1, 4]


@pytest.mark.parametrize("data, line", [
    (b"", None),
    (b"a\nb", None),
    (b"a \0 b\n", None),
    (b"\0", 1),
    (b"a\n\0b\nc", 2),
    (b'"open\n\r\n\0', 3),
])
def test_says_where_a_nul_at_a_line_start_ended_the_scan(data, line):
    tokens = tokscan.scan(data)
    assert tokens.ended_at_nul == (line is not None)
    assert tokens.nul_line == line


def test_every_bytes_like_object_gives_the_same_columns():
    data = LARGE_TEXT[:100_000]
    m = mmap.mmap(-1, len(data))
    m.write(data)
    expected = entries_of(tokscan.scan(data))
    for held in (bytearray(data), memoryview(data), m, np.frombuffer(data, dtype=np.uint8)):
        assert entries_of(tokscan.scan(held)) == expected, type(held).__name__
    m.close()  # no buffer of it is still held


def test_a_copied_source_does_not_follow_the_caller_s_changes():
    data = bytearray(b"alpha beta\n")
    tokens = tokscan.scan(data)
    data[:] = b"gamma delta"
    assert tokens.texts() == [b"alpha", b"beta", b""]


def test_columns_are_read_only_and_typed():
    tokens = tokscan.scan(b"x 1\n")
    assert tokens.type.dtype == np.uint8
    for name in ("line", "column", "start", "end"):
        array = getattr(tokens, name)
        assert array.dtype == np.int32
        assert not array.flags.writeable
        with pytest.raises(ValueError):
            array[0] = 7


def test_text_takes_python_indexes():
    tokens = tokscan.scan(b"a b\n")
    assert tokens.text(-1) == b""
    assert tokens.text(-3) == b"a"
    for bad in (3, -4):
        with pytest.raises(IndexError):
            tokens.text(bad)


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickles(text, protocol):
    tokens = tokscan.scan(text)
    copy = pickle.loads(pickle.dumps(tokens, protocol))
    assert entries_of(copy) == entries_of(tokens)
    for name in ("type", "line", "column", "start", "end"):
        assert np.array_equal(getattr(copy, name), getattr(tokens, name))
        assert getattr(copy, name).dtype == getattr(tokens, name).dtype
        assert not getattr(copy, name).flags.writeable
    assert (copy.ended_at_nul, copy.nul_line) == (tokens.ended_at_nul, tokens.nul_line)
    columns = pickle.loads(pickle.dumps(tokens._columns, protocol))
    assert entries_of(columns) == entries_of(tokens)


def test_a_pickle_of_something_else_is_refused():
    state = tokscan.scan(b"a 'b'\n")._columns.__getstate__()
    bad_states = [
        (),
        state[:5],
        (np.zeros(5, np.uint8),) + state[1:],  # columns of different lengths
        state[:5] + (np.array([1, 0]),) + state[6:],  # stored entries out of order
    ]
    for bad in bad_states:
        with pytest.raises(ValueError):
            unpickle_columns(bad)


def test_a_changed_pickle_cannot_read_outside_its_bytes():
    state = list(tokscan.scan(b"abc def\n")._columns.__getstate__())
    state[4] = np.array([3, 10**9, 0], dtype=np.int64)  # end past the input
    tokens = unpickle_columns(tuple(state))
    assert tokens.text(0) == b"abc"
    with pytest.raises(ValueError):
        tokens.text(1)


def test_iterator_records():
    records = list(tokscan.iter_tokens(b'if {"s"}\n'))
    assert records[0] == (tokscan.TokenType.IDENTIFIER, b"if", 1, 1, 0, 2)
    assert records[0].type is tokscan.TokenType.IDENTIFIER
    assert records[2].text == b"s" and records[2].column == 5
    assert records[-1].type == tokscan.TokenType.END_OF_LINE
    assert isinstance(records[0], tokscan.Token)


@pytest.mark.parametrize("data", [b"\0", b"a\n\0b\nc", b'"open\n\r\n\0', b"a\r\n\r\n\0 x"])
def test_the_nul_line_is_the_one_json_lines_names(data):
    last = json.loads(program_output(data, "--format=jsonl").splitlines()[-1])
    assert "ended" in last
    assert tokscan.scan(data).nul_line == last["line"]


def test_columns_are_json_lines_places(text):
    objects = [json.loads(line) for line in program_output(text, "--format=jsonl").splitlines()]
    entries = [o for o in objects if "code" in o]  # report entries; the others have no code
    tokens = tokscan.scan(text)
    assert len(tokens) == len(entries)
    for i, entry in enumerate(entries):
        end_of_line = entry["type"] == "end of line"
        start, end = entry["offset"], entry["offset"] + entry["length"]
        assert (int(tokens.type[i]), int(tokens.line[i]), int(tokens.column[i])) == (
            entry["code"], entry["line"], entry["column"])
        assert (int(tokens.start[i]), int(tokens.end[i])) == (start, end)
        assert tokscan.TokenType(entry["code"]).name == entry["type"].upper().replace(" ", "_")
