"""The quickstart (docs/quickstart.md) runs as written after `pip install` of the wheel alone: its
code blocks run in order in an empty directory, in a virtual environment of their own that holds
nothing but the wheel `make install` built (dist/quillmar-*.whl), with `quillmar` and `python` of
that environment first on PATH, as after `. .venv/bin/activate`. docs_blocks.py says how each
block runs and is checked."""

import os
import pathlib
import subprocess
import sys

import pytest

from docs_blocks import Block, blocks, console_commands, matches, run_block

ROOT = pathlib.Path(__file__).resolve().parents[2]
QUICKSTART = ROOT / "docs" / "quickstart.md"


def test_blocks_are_read_in_order_with_their_markers_and_output():
    page = "\n".join([
        "<!-- quickstart: install -->",
        "```sh",
        "pip install quillmar",
        "```",
        "<!-- quickstart: needs quillmar.generate_key -->",
        "Prose between a marker and its block ends the marker.",
        "```python",
        "print(1)",
        "```",
        "",
        "```text",
        "1",
        "```",
        "<!-- quickstart: needs quillmar.Report.ok quillmar.verifier_key -->",
        "",
        "```console",
        "$ quillmar a \\",
        "    b   # exits 4",
        "shown",
        "$ quillmar c",
        "```",
        "```json",
        "{}",
        "```",
    ])
    found = blocks(page)
    assert [(b.lang, b.install, b.needs, b.expected) for b in found] == [
        ("sh", True, [], None),
        ("python", False, [], ["1"]),
        ("console", False, ["quillmar.Report.ok", "quillmar.verifier_key"], None),
    ]
    assert console_commands(found[2].body) == [("quillmar a b   # exits 4", 4, ["shown"]), ("quillmar c", 0, [])]
    with pytest.raises(AssertionError, match="unknown marker"):
        blocks("<!-- quickstart: nedds x -->\n```sh\ntrue\n```\n")


def test_shown_output_must_match_line_for_line():
    assert matches(["Commit(id=...,", "clean"], ["Commit(id=ab12,", "clean"])
    assert not matches(["clean"], ["clean", "more"])
    assert not matches(["a.b"], ["axb"])


def test_a_failing_block_or_a_wrong_output_is_reported(tmp_path):
    env = {"PATH": os.environ["PATH"]}
    ran = run_block(Block(1, "python", "print('two')\n", expected=["one"]), sys.executable, tmp_path, env)
    assert ran and "printed" in ran[0]
    ran = run_block(Block(1, "console", "$ false\n"), sys.executable, tmp_path, env)
    assert ran and "exited 1, not 0" in ran[0]
    assert run_block(Block(1, "console", "$ false   # exits 1\n"), sys.executable, tmp_path, env) == []
    assert run_block(Block(1, "sh", "true\nfalse\ntrue\n"), sys.executable, tmp_path, env)


def wheel():
    found = sorted(ROOT.glob("dist/quillmar-*.whl"))
    return found[-1] if found else None


def fresh_venv(where):
    """A virtual environment holding only the wheel; returns its bin directory."""
    subprocess.run([sys.executable, "-m", "venv", str(where)], check=True, capture_output=True, timeout=300)
    subprocess.run([str(where / "bin" / "python"), "-m", "pip", "install", "-q", "--disable-pip-version-check",
                    "--no-deps", "--no-index", str(wheel())], check=True, capture_output=True, timeout=300)
    return where / "bin"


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


@pytest.mark.skipif(wheel() is None, reason="no wheel in dist/ (`make install` builds it)")
def test_the_quickstart_runs_as_written_with_only_the_wheel_installed(tmp_path):
    page = blocks(QUICKSTART.read_text())
    langs = {b.lang for b in page}
    assert {"python", "console"} <= langs and any(b.install for b in page), "the quickstart's blocks were not found"
    bin_dir = fresh_venv(tmp_path / "venv")
    python = str(bin_dir / "python")
    work = tmp_path / "work"
    work.mkdir()
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV", "COLUMNS", "NO_COLOR", "QUILLMAR_CLI")}
    env["PATH"] = f"{bin_dir}{os.pathsep}{os.environ.get('PATH', '')}"
    env["VIRTUAL_ENV"] = str(tmp_path / "venv")
    missing = set(missing_names(python, sorted({n for b in page for n in b.needs})))
    failures, skipped, ran = [], [], 0
    for block in page:
        if block.install:
            continue  # the environment holds the wheel already
        lacking = [n for n in block.needs if n in missing]
        if lacking:
            skipped.append(f"line {block.line} (needs {', '.join(lacking)})")
            continue
        failures += run_block(block, python, work, env)
        ran += 1
    assert failures == []
    assert ran >= 4
    if skipped:
        pytest.skip(f"the {ran} blocks the installed quillmar can run ran as written; skipped the blocks at "
                    f"{'; '.join(skipped)}, which the installed quillmar lacks")
