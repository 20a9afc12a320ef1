"""Token scanner: the tokens of bytes and files, as NumPy columns.

tokscan cuts a text into lines (at LF, CR and CR LF) and reports, line by
line, every token it finds -- identifiers, integer and floating literals,
string and character literals with backslash escapes, and the two braces --
then an end of line, or an error token after which the rest of the line is
not scanned.  A NUL byte at the start of a line ends the whole scan.

  scan(data)              the entries of bytes as NumPy columns (Tokens)
  iter_tokens(data)       the same entries one by one, as Token records
  report(data)            the program's report (or JSON Lines) as bytes
  scan_file(path)         scan() of a file's bytes
  scan_files(paths)       scan_file() of many files, on several threads
  summary(data)           what the report adds up to, as a dict
  summary_file(path)      summary() of a file
  summarize_files(paths)  summary_file() of many files, then their total

The scanning is done by the C++ library with the interpreter's lock
released, so several Python threads may scan at once; no object is shared
between calls.  Errors are exceptions: TypeError for a wrong argument,
ValueError for a wrong value, OSError (with errno and filename) for a file
that cannot be opened or read, MemoryError when memory runs out.  A pipe
or a FIFO is read for as long as its writer keeps it open (one that no
writer has opened yet is waited for), and a SIGINT (Ctrl-C) ends any wait
of a call on the main thread with KeyboardInterrupt.

The functions are plain functions of this package, so they pickle by
reference: ProcessPoolExecutor.map(tokscan.scan_file, paths), Dask's
client.map and multiprocessing.Pool.map take them.
"""

from __future__ import annotations

import enum
import mmap
import operator
import os
import re
import typing
from collections import abc
from typing import TYPE_CHECKING, Any, Dict, List, Literal, Optional, Union, overload

import numpy as np
import numpy.typing as npt

from . import _native

if TYPE_CHECKING:
    import array

__all__ = [
    "Token",
    "TokenType",
    "Tokens",
    "iter_tokens",
    "report",
    "scan",
    "scan_file",
    "scan_files",
    "summarize_files",
    "summary",
    "summary_file",
]

__version__: str = _native.version

#: What the functions take as a path.
_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
#: What scan(), iter_tokens() and report() take: bytes-like objects whose
#: items are bytes.
_Buffer = Union[bytes, bytearray, memoryview, mmap.mmap, "array.array[int]",
               "npt.NDArray[np.uint8]", "npt.NDArray[np.int8]"]

# The most threads a call uses, the library's bound, as for the program.
_MAX_THREADS: int = _native.max_threads
# The variable that sets the threads of report() by default, as it sets the
# program's.
_THREADS_VARIABLE = "TOKSCAN_THREADS"


class TokenType(enum.IntEnum):
    """The type codes of the report's entries, as the report prints them."""

    ERROR = 1
    END_OF_LINE = 2
    IDENTIFIER = 3
    INTEGER = 4
    FLOAT = 5
    STRING = 6
    CHAR = 7
    LEFT_BRACE = 8
    RIGHT_BRACE = 9


class Token(typing.NamedTuple):
    """One entry of the report: a token, an end of line or an error token.

    type is its TokenType; text its whole content as bytes (a string's with
    its escapes decoded, NUL bytes included; b'' for an end of line); line
    and column count from 1 (a literal's column is its opening quote's, an
    end of line's just past its line).  start and end are its bytes in the
    input, data[start:end], as JSON Lines gives offset and offset + length:
    an error's span ends after the last byte its scan took, and an end of
    line's is empty, where its line end stands.
    """

    type: TokenType
    text: bytes
    line: int
    column: int
    start: int
    end: int


# TokenType's members by code, 0 (no type) holding the plain int.
_MEMBERS = (0, *TokenType)
_native.bind_types(Token, _MEMBERS)

# Entries turned into Tokens at a time when Tokens is iterated.
_CHUNK = 1 << 16


class Tokens:
    """The entries of a scan as columns, in report order.

    One entry per token, end of line and error token.  The attributes type,
    line, column, start and end are read-only NumPy arrays of equal length:
    type (uint8) holds TokenType codes, line and column count from 1, and
    start and end give each entry's bytes in the input, data[start:end] (an
    end of line's is the empty span where its line end stands).  The last
    four are int32 where the input is under 2 GiB, int64 otherwise.

    len() is the number of entries, tokens[i] entry i as a Token (negative
    indexes count from the end), and iteration gives every entry as a
    Token.  to_dict() gives the columns by Token's field names, and
    to_pandas() a DataFrame of them.  Tokens pickle, and compare equal when
    their entries and their ending are equal.  They are made by scan(),
    scan_file() and scan_files(), not by calling Tokens().
    """

    __slots__ = ("_columns",)
    _columns: _native.Columns

    def __init__(self) -> None:
        raise TypeError("Tokens are made by tokscan.scan(), scan_file() and scan_files()")

    @classmethod
    def _of(cls, columns: _native.Columns) -> "Tokens":
        tokens = object.__new__(cls)
        object.__setattr__(tokens, "_columns", columns)
        return tokens

    def __reduce__(self) -> tuple[Any, ...]:
        return (_tokens_of, (self._columns,))

    @property
    def type(self) -> npt.NDArray[np.uint8]:
        """TokenType codes (uint8)."""
        return self._columns.type

    @property
    def line(self) -> npt.NDArray[np.signedinteger[Any]]:
        """Line numbers, from 1."""
        return self._columns.line

    @property
    def column(self) -> npt.NDArray[np.signedinteger[Any]]:
        """Columns, from 1: a token's first byte (a literal's opening quote); for an
        end of line, just past the line's last byte."""
        return self._columns.column

    @property
    def start(self) -> npt.NDArray[np.signedinteger[Any]]:
        """Input offset of each entry's first byte; for an end of line, where its line
        end stands."""
        return self._columns.start

    @property
    def end(self) -> npt.NDArray[np.signedinteger[Any]]:
        """Input offset just past each entry's last byte; for an end of line, equal to
        its start."""
        return self._columns.end

    @property
    def ended_at_nul(self) -> bool:
        """Whether a NUL byte at the start of a line ended the scan."""
        return self._columns.ended_at_nul

    @property
    def nul_line(self) -> Optional[int]:
        """The line whose leading NUL byte ended the scan, or None."""
        return self._columns.nul_line

    def __len__(self) -> int:
        return len(self._columns)

    def text(self, i: int) -> bytes:
        """Entry i's whole content as bytes: a string's with its escapes decoded, NUL
        bytes included; b'' for an end of line."""
        return self._columns.text(i)

    def texts(self) -> List[bytes]:
        """Every entry's text(i), in entry order."""
        return self._columns.texts()

    def __getitem__(self, i: int) -> Token:
        index = operator.index(i)
        count = len(self)
        if index < 0:
            index += count
        if not 0 <= index < count:
            raise IndexError("Tokens index out of range")
        columns = self._columns
        return Token(_MEMBERS[int(columns.type[index])], columns.text(index),
                     int(columns.line[index]), int(columns.column[index]),
                     int(columns.start[index]), int(columns.end[index]))

    def __iter__(self) -> abc.Iterator[Token]:
        columns = self._columns
        texts = self.texts()
        for first in range(0, len(self), _CHUNK):
            part = slice(first, first + _CHUNK)
            yield from map(Token._make, zip(
                map(_MEMBERS.__getitem__, columns.type[part].tolist()), texts[part],
                columns.line[part].tolist(), columns.column[part].tolist(),
                columns.start[part].tolist(), columns.end[part].tolist()))

    def to_dict(self) -> Dict[str, Any]:
        """The columns by Token's field names, in its order: type, text (a NumPy
        array of bytes objects), line, column, start and end."""
        texts = np.empty(len(self), dtype=object)
        texts[:] = self.texts()
        return {"type": self.type, "text": texts, "line": self.line, "column": self.column,
                "start": self.start, "end": self.end}

    def to_pandas(self) -> Any:  # a pandas.DataFrame, which has no stubs here
        """The entries as a pandas DataFrame, one row per entry and one column per
        Token field (pandas must be installed)."""
        import pandas  # type: ignore[import]  # no stubs in Debian 12

        return pandas.DataFrame(self.to_dict())

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Tokens):
            return NotImplemented
        mine, theirs = self._columns, other._columns
        if not (len(mine) == len(theirs)
                and (mine.ended_at_nul, mine.nul_line) == (theirs.ended_at_nul, theirs.nul_line)
                and all(np.array_equal(getattr(mine, name), getattr(theirs, name))
                        for name in ("type", "line", "column", "start", "end"))):
            return False
        # The same spans of the same input, with the same content kept apart,
        # have the same texts; else the texts themselves are compared.
        a, b = mine.__getstate__(), theirs.__getstate__()
        if (np.array_equal(a[5], b[5]) and np.array_equal(a[6], b[6]) and a[7] == b[7]
                and memoryview(a[8]) == memoryview(b[8])):
            return True
        return mine.texts() == theirs.texts()

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return repr(self._columns)


def _tokens_of(columns: _native.Columns) -> Tokens:
    """Tokens over native columns: what a pickle of Tokens is loaded with."""
    return Tokens._of(columns)


def _columns_of(state: tuple[Any, ...]) -> _native.Columns:
    """Native columns of their pickled state: what a pickle of them is loaded with."""
    return _native.unpickle_columns(state)


# ---- Arguments ----

def _int_from(value: object, name: str, expected: str, low: int, high: int) -> int:
    """An int argument from low to high (a bool is none), named in the error."""
    if isinstance(value, bool) or not hasattr(value, "__index__"):
        raise TypeError(f"{name} must be {expected}, not {type(value).__name__}")
    count = operator.index(value)
    if not low <= count <= high:
        raise ValueError(f"{name} must be from {low} to {high}, not {count}")
    return count


def _thread_count(threads: object) -> int:
    """A thread count given as an argument: an int from 1 to _MAX_THREADS."""
    return _int_from(threads, "threads", "an int or None", 1, _MAX_THREADS)


def _threads_from_environment() -> int:
    """The threads TOKSCAN_THREADS sets, as the program reads it (ASCII digits,
    from 1 to 1,024), or 1 where it is unset or empty."""
    value = os.environ.get(_THREADS_VARIABLE, "")
    if value == "":
        return 1
    if re.fullmatch(r"[0-9]+", value, re.ASCII) is None or not 1 <= int(value) <= _MAX_THREADS:
        raise ValueError(f"{_THREADS_VARIABLE} must be a whole number from 1 to {_MAX_THREADS}, "
                         f"not {value!r}")
    return int(value)


def _threads_or_default(threads: Optional[int]) -> int:
    return _threads_from_environment() if threads is None else _thread_count(threads)


def _machine_threads() -> int:
    """One thread per CPU this process may run on, at most _MAX_THREADS."""
    try:
        cpus = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cpus = os.cpu_count() or 1
    return max(1, min(cpus, _MAX_THREADS))


# ---- The functions ----

def scan(data: _Buffer, *, threads: Optional[int] = None) -> Tokens:
    """The entries of a bytes-like object as columns (Tokens).

    data is bytes, bytearray, memoryview, mmap, array('B') or a NumPy array
    of uint8 or int8; an object whose items are not bytes (a NumPy array of
    int32, array('i')) is a TypeError.  bytes are not copied; other objects
    are, once, before the scan, so the result does not change with them.
    threads (1 to 1,024) share the scan, the text cut into ranges of whole
    lines; the columns are the same whatever the count.  None takes
    TOKSCAN_THREADS as the program reads it, or 1 where it is unset.
    """
    return Tokens._of(_native.scan(data, _threads_or_default(threads)))


def iter_tokens(data: _Buffer) -> abc.Iterator[Token]:
    """The entries of scan(data) one by one, as Token(type, text, line, column,
    start, end) records, scanned a line at a time as they are asked for.  data
    is copied once when the iterator is made."""
    return _native.iter_tokens(data)


def report(data: _Buffer, *, format: Literal["report", "jsonl"] = "report",
           threads: Optional[int] = None) -> bytes:
    """What the tokscan program prints for a file of these bytes, as bytes.

    format is "report" (tokscan FILE) or "jsonl" (tokscan --format=jsonl FILE).
    threads (1 to 1,024) share the work; None takes TOKSCAN_THREADS as the
    program reads it (a value it refuses is a ValueError), or 1 where it is
    unset, so that a worker process of a pool uses one core.  The report is
    the same bytes whatever the count.
    """
    if not isinstance(format, str):
        raise TypeError(f"format must be a str, not {type(format).__name__}")
    if format not in ("report", "jsonl"):
        raise ValueError(f"format must be 'report' or 'jsonl', not {format!r}")
    return _native.report(data, format, _threads_or_default(threads))


def scan_file(path: _Path) -> Tokens:
    """scan() of the bytes of the file at path (str, bytes or os.PathLike), read by
    the library.  OSError (FileNotFoundError, IsADirectoryError, ...) with errno
    and filename when it cannot be opened or read."""
    return Tokens._of(_native.scan_file(path))


@overload
def scan_files(paths: abc.Iterable[_Path], *, threads: Optional[int] = ...,
               errors: Literal["raise"] = ...) -> List[Tokens]: ...


@overload
def scan_files(paths: abc.Iterable[_Path], *, threads: Optional[int] = ...,
               errors: Literal["return"]) -> List[Union[Tokens, OSError]]: ...


def scan_files(paths: abc.Iterable[_Path], *, threads: Optional[int] = None,
               errors: Literal["raise", "return"] = "raise") -> Any:
    """scan_file() of each path, in list order, the files shared out among at most
    threads threads (1 to 1,024; None: one per CPU this process may use).

    errors="raise" (the default) raises the OSError of the first path, in list
    order, that cannot be opened or read; errors="return" puts that OSError in
    the failed file's place and keeps every other result.
    """
    if isinstance(paths, (str, bytes)):
        raise TypeError("paths must be an iterable of paths, not a single path")
    if errors not in ("raise", "return"):
        raise ValueError(f"errors must be 'raise' or 'return', not {errors!r}")
    count = _machine_threads() if threads is None else _thread_count(threads)
    results: List[Union[Tokens, OSError]] = []
    for result in _native.scan_files(list(paths), count):
        if isinstance(result, OSError):
            if errors == "raise":
                raise result
            results.append(result)
        else:
            results.append(Tokens._of(result))
    return results


# The summaries, in a module of their own.
from ._summary import summarize_files, summary, summary_file  # noqa: E402
