"""Token scanner: the tokens of bytes and files, as NumPy columns."""

import enum
import os
from typing import Any, Iterable, Iterator, NamedTuple, Optional, Union

import numpy as np
import numpy.typing as npt

__version__: str

# What the functions take as a path.
_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
# What scan(), iter_tokens() and report() take: bytes, bytearray,
# memoryview, mmap, array.array, a NumPy array of bytes, ...
_Bytes = Union[bytes, bytearray, memoryview]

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

class Token(NamedTuple):
    """One entry of the report: a token, an end of line or an error token."""

    type: TokenType
    text: bytes
    line: int
    column: int

class Tokens:
    """The entries of a scan as columns, in report order.

    type holds TokenType codes; line, column, start and end are int32 where
    the input is under 2 GiB and int64 otherwise.  start and end give each
    entry's bytes in the input (0 and 0 for an end of line).
    """

    @property
    def type(self) -> npt.NDArray[np.uint8]: ...
    @property
    def line(self) -> npt.NDArray[np.signedinteger]: ...
    @property
    def column(self) -> npt.NDArray[np.signedinteger]: ...
    @property
    def start(self) -> npt.NDArray[np.signedinteger]: ...
    @property
    def end(self) -> npt.NDArray[np.signedinteger]: ...
    @property
    def ended_at_nul(self) -> bool: ...
    @property
    def nul_line(self) -> Optional[int]: ...
    def __len__(self) -> int: ...
    def text(self, i: int) -> bytes: ...

class TokenIterator(Iterator[Token]):
    def __iter__(self) -> "TokenIterator": ...
    def __next__(self) -> Token: ...

def scan(data: _Bytes) -> Tokens: ...
def iter_tokens(data: _Bytes) -> TokenIterator: ...
def report(data: _Bytes, *, format: str = "report", threads: int = 1) -> bytes: ...
def scan_file(path: _Path) -> Tokens: ...
def scan_files(paths: Iterable[_Path], *, threads: Optional[int] = None) -> list[Tokens]: ...
def summary(data: _Bytes, *, top: int = 0, threads: int = 1) -> dict[str, Any]: ...
def summary_file(path: _Path, *, top: int = 0, threads: int = 1) -> dict[str, Any]: ...
def summarize_files(
    paths: Iterable[_Path], *, top: int = 0, errors: str = "raise", threads: Optional[int] = None
) -> list[dict[str, Any]]: ...
