"""For arbitrary bytes, the module's report is the program's, in both
formats, and its columns are its iterator's entries."""
import pytest

hypothesis = pytest.importorskip("hypothesis", reason="Debian: python3-hypothesis")
from hypothesis import given, settings, strategies as st  # noqa: E402

import tokscan  # noqa: E402

from conftest import program_output  # noqa: E402
from test_columns import entries_of  # noqa: E402

# Bytes weighted towards what the scanner treats apart: quotes, escapes,
# digits, dots, exponents, slashes, braces, line ends and NUL.
SPECIAL = st.sampled_from(list(b"\"'\\0123456789.eExX+-/{}\r\n\0 _aZ"))
TEXT = st.one_of(st.binary(max_size=300),
                 st.lists(st.one_of(SPECIAL, st.integers(0, 255)), max_size=300).map(bytes))


@settings(max_examples=300, deadline=None, database=None)
@given(TEXT)
def test_report_is_the_programs(data):
    assert tokscan.report(data) == program_output(data)
    assert tokscan.report(data, format="jsonl") == program_output(data, "--format=jsonl")


@settings(max_examples=300, deadline=None, database=None)
@given(TEXT)
def test_columns_are_the_iterators_entries(data):
    tokens = tokscan.scan(data)
    assert entries_of(tokens) == [tuple(r) for r in tokscan.iter_tokens(data)]
