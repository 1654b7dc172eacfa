"""Every console example of the README runs as written: in a scratch directory that holds what the
README says it holds (the run of its Python example recorded in `log`, committed under `rules.json`,
its receipts, the source tree `src`), each `$` command runs in order with `.venv/bin/quillmar` being
the command under test, exits with the status its comment names (`# exits N`, else 0), and prints
the lines shown under it (`...` in a shown line stands for any text)."""

import os
import pathlib
import re
import shutil
import subprocess

import pytest

import quillmar
from cli_tool import CLI, requires_cli

pytestmark = [requires_cli, pytest.mark.cli]

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
OBJECTIVE = "make fetch() retry transient failures"


def console_examples(text):
    """(line number, command, expected status, expected output lines) of every `$` line in the
    console blocks, in order; a command continues over lines that end with a backslash."""
    examples = []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        if lines[i].strip() != "```console":
            i += 1
            continue
        i += 1
        while i < len(lines) and lines[i].strip() != "```":
            if not lines[i].startswith("$ "):
                raise AssertionError(f"README line {i + 1}: output without a command")
            start, command = i + 1, lines[i][2:]
            while command.endswith("\\"):
                i += 1
                command = command[:-1] + lines[i].strip()
            i += 1
            output = []
            while i < len(lines) and lines[i].strip() != "```" and not lines[i].startswith("$ "):
                output.append(lines[i])
                i += 1
            status = re.search(r"#.*\bexits (\d)", command)
            examples.append((start, command, int(status.group(1)) if status else 0, output))
        i += 1
    return examples


def matches(shown, printed):
    """A shown line matches the printed one exactly, or with `...` standing for any text."""
    pattern = ".*".join(re.escape(part) for part in shown.split("..."))
    return re.fullmatch(pattern, printed) is not None


def record_run(root):
    """The README's first Python example with its blanks filled: a request, a candidate bound to
    `src` by manifest, a passing evaluation and a selection, all unsigned, so every id is fixed."""
    (root / "src").mkdir()
    (root / "src" / "fetch.py").write_text("def fetch(url, retries=3):\n    ...\n")
    rules = quillmar.default_rules({"agent": "provider", "evaluator": "provider", "alice": "user"}, admins=["agent"])
    (root / "rules.json").write_text(rules + "\n")
    with quillmar.Writer(str(root / "log"), rules) as w:
        w.request("alice", OBJECTIVE)
        c1 = w.candidate("agent", "4b825dc642cb6eb9a060e54bf8d69288fbee4904", manifest=str(root / "src"),
                         note="retry with backoff")
        (root / "old.receipt.json").write_bytes(w.receipt())  # an earlier receipt of the same log
        e1 = w.evaluate("evaluator", c1.id, "tests", passed=True)
        w.select("alice", OBJECTIVE, [c1.id], choose=[c1.id], uses_eval=[e1.id], rationale="its tests pass")
        receipt = w.receipt(["quillmar-core-v1"])
    (root / "run.receipt.json").write_bytes(receipt)
    shutil.copy(root / "old.receipt.json", root / "a.json")
    shutil.copy(root / "run.receipt.json", root / "b.json")


def test_the_readme_parser_reads_commands_statuses_and_outputs():
    text = "\n".join([
        "```console",
        "$ tool a \\",
        "      b   # exits 4: not met",
        "first",
        "$ tool c",
        "```",
        "```sh",
        "$ not run",
        "```",
    ])
    assert console_examples(text) == [(2, "tool a b   # exits 4: not met", 4, ["first"]), (5, "tool c", 0, [])]
    assert matches("key+...", "key+ab12") and not matches("key+...", "other+ab12")
    assert matches("a.b", "a.b") and not matches("a.b", "axb")


def test_every_console_example_of_the_readme_runs_as_written(tmp_path):
    examples = console_examples(README.read_text())
    assert len(examples) >= 20, "the README's console examples were not found"
    (tmp_path / ".venv" / "bin").mkdir(parents=True)
    (tmp_path / ".venv" / "bin" / "quillmar").symlink_to(pathlib.Path(CLI).resolve())
    shutil.copytree(ROOT / "examples", tmp_path / "examples")
    record_run(tmp_path)
    env = {k: v for k, v in os.environ.items() if k not in ("COLUMNS", "NO_COLOR")}
    failures = []
    for line, command, status, output in examples:
        out = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=tmp_path, env=env, capture_output=True,
                             timeout=120)
        printed = out.stdout.decode(errors="replace").splitlines()
        if out.returncode != status:
            failures.append(f"README line {line}: `{command}` exited {out.returncode}, not {status}: "
                            f"{out.stderr.decode(errors='replace').strip()}")
        elif output and (len(printed) != len(output) or not all(map(matches, output, printed))):
            failures.append(f"README line {line}: `{command}` printed\n" + "\n".join(printed))
    assert failures == []
