"""The package's summaries: what a report adds up to, as plain dicts with the
keys of `tokscan --summary --format=jsonl`'s objects (counts keyed by type
name), so that pandas.DataFrame takes a list of them as it is."""

from __future__ import annotations

from collections import abc
from typing import Any, Dict, List, Literal, Optional

from . import _native
from . import _Buffer, _Path, _int_from, _machine_threads, _thread_count, _threads_or_default

# The most identifiers top=N asks for, as for the program's --top=N.
_MAX_TOP = 1_000_000


def _top_count(top: object) -> Optional[int]:
    """A top= argument: an int from 0 (none) to _MAX_TOP, or None (every
    identifier, as the program's --top=all)."""
    return None if top is None else _int_from(top, "top", "an int or None", 0, _MAX_TOP)


def summary(data: _Buffer, *, top: Optional[int] = 0,
            threads: Optional[int] = None) -> Dict[str, Any]:
    """What the report of a bytes-like object adds up to, as `tokscan --summary
    --format=jsonl` gives it for a file of those bytes: type ('summary'), bytes,
    lines, tokens, errors, counts (by type name, zero included), ended and
    nul_line where a NUL at a line's start ended it, and with top=N (up to
    1,000,000) the N most frequent identifiers as [identifier, count] pairs,
    most frequent first and equal counts in byte order; top=None gives every
    identifier so (as --top=all does).  threads as for scan()."""
    return _native.summary(data, top=_top_count(top), threads=_threads_or_default(threads))


def summary_file(path: _Path, *, top: Optional[int] = 0,
                 threads: Optional[int] = None) -> Dict[str, Any]:
    """summary() of the file at path, with the path under 'file'.  OSError
    (FileNotFoundError, IsADirectoryError, ...) with errno and filename when it
    cannot be opened or read."""
    return _native.summary_file(path, top=_top_count(top), threads=_threads_or_default(threads))


def summarize_files(paths: abc.Iterable[_Path], *, top: Optional[int] = 0,
                    errors: Literal["raise", "return"] = "raise",
                    threads: Optional[int] = None) -> List[Dict[str, Any]]:
    """summary_file() of each path, in list order, then the total (type 'total':
    files, failed, the sums and, with top=N, the N most frequent identifiers over
    all the files, every one with top=None), as `tokscan --summary --format=jsonl --each` prints them;
    the files shared out among at most threads threads (1 to 1,024; None: one
    per CPU this process may use).

    errors="raise" (the default) raises the OSError of the first path, in list
    order, that cannot be opened or read; errors="return" puts a dict of type
    'unreadable' (file, error, reason) in its place, with the counts of what was
    read (bytes, lines, tokens, errors, counts) when a read failed part-way, and
    counts it in the total's failed: one dict a path.
    """
    if isinstance(paths, (str, bytes)):
        raise TypeError("paths must be an iterable of paths, not a single path")
    if errors not in ("raise", "return"):
        raise ValueError(f"errors must be 'raise' or 'return', not {errors!r}")
    count = _machine_threads() if threads is None else _thread_count(threads)
    return _native.summarize_files(list(paths), top=_top_count(top), errors=errors,
                                   threads=count)
