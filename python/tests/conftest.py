"""What the module's tests share: the built program, to compare with, and
the texts they scan.  ctest sets TOKSCAN_PROGRAM, TOKSCAN_FIXTURES and
PYTHONPATH (to the built module)."""
import os
import subprocess
import tempfile

import pytest

PROGRAM = os.environ.get("TOKSCAN_PROGRAM", "tokscan")
FIXTURES = os.environ.get("TOKSCAN_FIXTURES", "")


def fixture_texts():
    """(name, bytes) of every end-to-end fixture's input."""
    if not FIXTURES:
        return []
    names = sorted(n for n in os.listdir(FIXTURES) if n.endswith(".in"))
    texts = []
    for name in names:
        with open(os.path.join(FIXTURES, name), "rb") as f:
            texts.append((name[:-3], f.read()))
    return texts


# Texts beyond the fixtures: every line end, NUL bytes at a line's start
# and inside one, literals with escapes and errors, bytes that are not
# UTF-8, a token longer than the report's buffer, no final line end.
MORE_TEXTS = [
    ("empty", b""),
    ("lf", b"\n"),
    ("line-ends", b"a\r\n\r\nb\rc\n\rd"),
    ("nul-first", b"\0"),
    ("nul-second-line", b"a\n\0b\nc"),
    ("nul-inside", b'a \0 b\n"x\0y" \'a\0\'\n/ \0 /\n'),
    ("escapes", b'"a\\nb" \'\\n\' "c\\0d" \'\\x\'\n"open\n\'ab\'\n'),
    ("numbers", b"0 07 0x 0x1F 1.5 1.5e 1.5e+2 .5 1e5 12abc\n"),
    ("comments", b"a / b / c\nd // e\n/ only\n"),
    ("high-bytes", b"\xff\xfe id\x80 \"\xc3\xa9\" '\xff'\n"),
    ("braces", b"{}{ } }{\n"),
    ("long-token", b"a " + b"q" * 200_000 + b" b\n" + b"\n" * 1000 + b"z"),
]

TEXTS = fixture_texts() + MORE_TEXTS
TEXT_IDS = [name for name, _ in TEXTS]

# A text large enough that several threads share its report.
LARGE_TEXT = b"".join(
    b"int x%d = 0x1F; \"s\\n\" 'c' 1.5e+3 {} // n\r\n" % i for i in range(90_000))


def program_output(data, *args):
    """What the program prints on standard output for a file of `data`."""
    with tempfile.NamedTemporaryFile(prefix="tokscan-py-") as f:
        f.write(data)
        f.flush()
        env = dict(os.environ)
        env.pop("TOKSCAN_THREADS", None)
        return subprocess.run([PROGRAM, *args, f.name], stdout=subprocess.PIPE, check=True,
                              env=env).stdout


@pytest.fixture(params=TEXTS, ids=TEXT_IDS)
def text(request):
    return request.param[1]
