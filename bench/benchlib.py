"""What bench/run and bench/check-lexers share: the launcher that times a command and gives its
own peak RSS (bench/launch.c), bench/'s comparison lexers (bench/lexers/: tokscan's tokens written
for re2c and for flex, printing its report, built with cc -O2 where their generator is
installed), and the byte-for-byte check of a lexer's output."""
import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SOURCES = os.path.join(HERE, "lexers")
OUT = os.path.join(ROOT, "build", "bench")
# name: (generator, the lexer's source for it, the generator's options)
LEXERS = {
    "bench-re2c": ("re2c", "tokens.re", ["-W"]),
    "bench-flex": ("flex", "tokens.l", ["-CF"]),
}


def _outdated(target, sources):
    if not os.path.exists(target):
        return True
    built = os.path.getmtime(target)
    return any(os.path.getmtime(s) > built for s in sources)


def _compile(binary, c_file, sources):
    if _outdated(binary, sources):
        subprocess.run(["cc", "-O2", "-I", SOURCES, "-o", binary, c_file], check=True)
    return binary


def build_launcher():
    os.makedirs(OUT, exist_ok=True)
    source = os.path.join(HERE, "launch.c")
    return _compile(os.path.join(OUT, "launch"), source, [source])


def build_lexers():
    """Builds the lexers whose generator is installed; returns ({name: binary}, [notes])."""
    os.makedirs(OUT, exist_ok=True)
    built, notes = {}, []
    for name, (generator, source, options) in LEXERS.items():
        if shutil.which(generator) is None:
            notes.append(f"{name} skipped: {generator} is not installed "
                         f"(apt-get install {generator})")
            continue
        sources = [os.path.join(SOURCES, source), os.path.join(SOURCES, "report.h")]
        c_file = os.path.join(OUT, name + ".c")
        binary = os.path.join(OUT, name)
        if _outdated(binary, sources):
            subprocess.run([generator, *options, "-o", c_file, sources[0]], check=True)
        built[name] = _compile(binary, c_file, sources)
    return built, notes


class Launcher:
    """Runs commands through bench/launch.c; each run answers (seconds, peak RSS in bytes,
    exit status)."""

    def __init__(self, scratch):
        self.binary = build_launcher()
        self.result = os.path.join(scratch, "launch.result")

    def run(self, argv, stdout_path="/dev/null", env=None, stdin_path=None, pipe_from=None):
        options = []
        if stdin_path is not None:
            options = ["--stdin=" + stdin_path]
        elif pipe_from is not None:
            options = ["--pipe-from=" + pipe_from]
        fd = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            argv = [self.binary, self.result, *options, *argv]
            pid = os.posix_spawn(self.binary, argv, env if env is not None else os.environ,
                                 file_actions=[(os.POSIX_SPAWN_DUP2, fd, 1)])
            _, status = os.waitpid(pid, 0)
        finally:
            os.close(fd)
        if os.waitstatus_to_exitcode(status) != 0:
            raise RuntimeError(f"bench/launch could not run {argv[2:]}")
        with open(self.result) as f:
            seconds, peak_kib, code = f.read().split()
        return float(seconds), int(peak_kib) * 1024, int(code)


def first_difference(argv, expected_path, stdin_path=None):
    """Runs argv and compares its standard output with the file expected_path as it streams;
    returns None when they are the same bytes, else the offset of the first byte that differs
    (a nonzero exit status counts as a difference at the output's end)."""
    chunk = 1 << 20
    offset = 0
    stdin = open(stdin_path, "rb") if stdin_path is not None else subprocess.DEVNULL
    try:
        with open(expected_path, "rb") as expected, \
                subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE) as run:
            while True:
                got = run.stdout.read(chunk)
                want = expected.read(len(got)) if got else expected.read(1)
                if got != want:
                    run.kill()
                    return offset + next((i for i, (x, y) in enumerate(zip(got, want)) if x != y),
                                         min(len(got), len(want)))
                if not got:
                    break
                offset += len(got)
    finally:
        if stdin_path is not None:
            stdin.close()
    return None if run.returncode == 0 else offset


def header_files(count):
    """Every k-th regular .h file under /usr/include in path order, `count` of them."""
    paths = []
    for root, dirs, files in os.walk("/usr/include"):
        dirs.sort()
        for name in files:
            path = os.path.join(root, name)
            if name.endswith(".h") and not os.path.islink(path) and os.path.isfile(path):
                paths.append(path)
    paths.sort()
    step = max(1, len(paths) // count)
    return paths[::step][:count]
