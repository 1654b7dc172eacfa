"""Running the code blocks of a documentation page as a reader would, in order, in one directory:
a `python` block as a script (its printed lines checked against a `text` block right after it,
when there is one), a `sh` block as a bash script, a `console` block one `$` command at a time
(its exit status from a `# exits N` comment, else 0, and its printed lines against the lines
shown under it). In shown lines `...` stands for any text.

A block may be preceded by a marker comment, invisible on the page:
  <!-- test: install -->                    the block installs quillmar; the runner has installed
                                            it already and skips it
  <!-- test: needs quillmar.NAME ... -->     the block needs names of the installed module; skipped
                                            (and said so) when one is missing
and a page may hold, anywhere, the marker
  <!-- test: session -->                    its python blocks run one after another in one
                                            interpreter, as typed into one Python session (names
                                            defined by a block are there for the next)"""

import json
import os
import pathlib
import re
import subprocess
import sys
from dataclasses import dataclass, field

ROOT = pathlib.Path(__file__).resolve().parents[2]
MARK = re.compile(r"<!--\s*test:\s*(.*?)\s*-->")
SESSION = "<!-- test: session -->"
FENCE = re.compile(r"^```(\w*)\s*$")


@dataclass
class Block:
    line: int               # line number of the opening fence
    lang: str               # python, sh, console, text
    body: str
    install: bool = False
    needs: list = field(default_factory=list)
    expected: list | None = None   # a python block's output, from the text block after it


def blocks(text):
    """The runnable blocks of a Markdown page, in order, with their markers and expected output."""
    found, marks = [], []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        mark = MARK.fullmatch(lines[i].strip())
        if lines[i].strip() == SESSION:
            i += 1
            continue
        if mark:
            marks.append(mark.group(1))
            i += 1
            continue
        fence = FENCE.match(lines[i])
        if not fence:
            if lines[i].strip():
                marks = []  # a marker belongs to the block right after it
            i += 1
            continue
        start, lang = i + 1, fence.group(1)
        i += 1
        body = []
        while i < len(lines) and lines[i].strip() != "```":
            body.append(lines[i])
            i += 1
        i += 1
        block = Block(start, lang, "\n".join(body) + "\n")
        for m in marks:
            words = m.split()
            if words == ["install"]:
                block.install = True
            elif words and words[0] == "needs" and len(words) > 1:
                block.needs = words[1:]
            else:
                raise AssertionError(f"line {start}: unknown marker {m!r}")
        marks = []
        if lang == "text":
            if found and found[-1].lang == "python" and found[-1].expected is None:
                found[-1].expected = body
            continue
        if lang in ("python", "sh", "console"):
            found.append(block)
    return found


def console_commands(body):
    """(command, expected status, shown output lines) of every `$` line of a console block."""
    commands = []
    lines = body.splitlines()
    i = 0
    while i < len(lines):
        if not lines[i].startswith("$ "):
            raise AssertionError(f"console output without a command: {lines[i]!r}")
        command = lines[i][2:]
        while command.endswith("\\"):
            i += 1
            command = command[:-1] + lines[i].strip()
        i += 1
        output = []
        while i < len(lines) and not lines[i].startswith("$ "):
            output.append(lines[i])
            i += 1
        status = re.search(r"#.*\bexits (\d)", command)
        commands.append((command, int(status.group(1)) if status else 0, output))
    return commands


def matches(shown, printed):
    """Shown lines match printed ones line for line, exactly or with `...` for any text."""
    if len(shown) != len(printed):
        return False
    for s, p in zip(shown, printed):
        pattern = ".*".join(re.escape(part) for part in s.split("..."))
        if re.fullmatch(pattern, p) is None:
            return False
    return True


def is_session(text):
    return SESSION in text


# The interpreter of a session: reads blocks (a length line, then the code), runs each in one
# namespace, and answers each with one JSON line: whether it ran, what it printed.
DRIVER = r"""
import contextlib, io, json, sys, traceback
namespace = {"__name__": "__main__"}
while True:
    header = sys.stdin.buffer.readline()
    if not header:
        break
    code = sys.stdin.buffer.read(int(header)).decode()
    out, err, ok = io.StringIO(), io.StringIO(), True
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            exec(compile(code, "<block>", "exec"), namespace)
        except SystemExit as e:
            ok = e.code in (None, 0)
        except BaseException:
            traceback.print_exc()
            ok = False
    sys.__stdout__.write(json.dumps({"ok": ok, "out": out.getvalue(), "err": err.getvalue()}) + "\n")
    sys.__stdout__.flush()
"""


class Session:
    """One Python interpreter that runs a page's python blocks in turn."""

    def __init__(self, python, cwd, env):
        self.process = subprocess.Popen([python, "-c", DRIVER], cwd=cwd, env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE)

    def run(self, code):
        data = code.encode()
        self.process.stdin.write(b"%d\n" % len(data) + data)
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            return False, "", "the session's interpreter ended"
        answer = json.loads(line)
        return answer["ok"], answer["out"], answer["err"]

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


def run_block(block, python, cwd, env, session=None):
    """Runs one block; returns a list of failures (empty when it ran as the page says). A python
    block runs in `session` when one is given, else as a script of its own."""
    failures = []
    where = f"line {block.line}"
    if block.lang == "python":
        if session is not None:
            ok, stdout, stderr = session.run(block.body)
        else:
            out = subprocess.run([python, "-"], input=block.body.encode(), cwd=cwd, env=env, capture_output=True,
                                 timeout=120)
            ok, stdout, stderr = out.returncode == 0, out.stdout.decode(errors="replace"), out.stderr.decode(errors="replace")
        printed = stdout.splitlines()
        if not ok:
            failures.append(f"{where}: the python block failed:\n{stderr}")
        elif block.expected is not None and not matches(block.expected, printed):
            failures.append(f"{where}: the python block printed\n" + "\n".join(printed))
    elif block.lang == "sh":
        out = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", block.body], cwd=cwd, env=env, capture_output=True,
                             timeout=120)
        if out.returncode != 0:
            failures.append(f"{where}: the sh block exited {out.returncode}:\n{out.stderr.decode(errors='replace')}")
    else:
        for command, status, shown in console_commands(block.body):
            out = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=cwd, env=env, capture_output=True,
                                 timeout=120)
            printed = out.stdout.decode(errors="replace").splitlines()
            if out.returncode != status:
                failures.append(f"{where}: `{command}` exited {out.returncode}, not {status}: "
                                f"{out.stderr.decode(errors='replace').strip()}")
            elif shown and not matches(shown, printed):
                failures.append(f"{where}: `{command}` printed\n" + "\n".join(printed))
    return failures


def wheel():
    """The wheel `make install` built, or None."""
    found = sorted(ROOT.glob("dist/quillmar-*.whl"))
    return found[-1] if found else None


def missing_names(python, names):
    """The dotted names (quillmar.X, quillmar.Class.attr) the installed module lacks."""
    script = ("import functools, importlib, sys\n"
              "missing = []\n"
              "for name in sys.argv[1:]:\n"
              "    head, *rest = name.split('.')\n"
              "    try:\n"
              "        functools.reduce(getattr, rest, importlib.import_module(head))\n"
              "    except (AttributeError, ImportError):\n"
              "        missing.append(name)\n"
              "print(' '.join(missing))\n")
    out = subprocess.run([python, "-c", script, *names], capture_output=True, check=True, timeout=60)
    return out.stdout.decode().split()


class Reader:
    """A fresh virtual environment holding only the wheel, and the environment variables of a
    shell where it is activated."""

    def __init__(self, where):
        subprocess.run([sys.executable, "-m", "venv", str(where)], check=True, capture_output=True, timeout=300)
        self.bin = where / "bin"
        self.python = str(self.bin / "python")
        subprocess.run([self.python, "-m", "pip", "install", "-q", "--disable-pip-version-check", "--no-deps",
                        "--no-index", str(wheel())], check=True, capture_output=True, timeout=300)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("PYTHONPATH", "PYTHONHOME", "COLUMNS", "NO_COLOR", "QUILLMAR_CLI")}
        self.env["PATH"] = f"{self.bin}{os.pathsep}{os.environ.get('PATH', '')}"
        self.env["VIRTUAL_ENV"] = str(where)

    def run_page(self, path, work, langs=("python", "sh", "console")):
        """Runs the page's blocks (of the languages given) in `work`; returns (failures, blocks run,
        blocks skipped and why)."""
        text = path.read_text()
        page = [b for b in blocks(text) if b.lang in langs]
        missing = set(missing_names(self.python, sorted({n for b in page for n in b.needs})))
        session = Session(self.python, work, self.env) if is_session(text) else None
        failures, skipped, ran = [], [], 0
        try:
            for block in page:
                if block.install:
                    continue  # the environment holds the wheel already
                lacking = [n for n in block.needs if n in missing]
                if lacking:
                    skipped.append(f"line {block.line} (needs {', '.join(lacking)})")
                    continue
                failures += run_block(block, self.python, work, self.env, session)
                ran += 1
        finally:
            if session is not None:
                session.close()
        return [f"{path.relative_to(ROOT)} {f}" for f in failures], ran, skipped
