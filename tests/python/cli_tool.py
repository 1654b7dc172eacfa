"""Finding and running the `quillmar` command-line tool, for the tests that drive it."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest


def find_cli():
    """$QUILLMAR_CLI, else the command installed beside this interpreter, else `quillmar` on PATH."""
    explicit = os.environ.get("QUILLMAR_CLI")
    if explicit:
        return explicit
    beside = pathlib.Path(sys.executable).parent / "quillmar"
    if beside.exists():
        return str(beside)
    return shutil.which("quillmar")


CLI = find_cli()
requires_cli = pytest.mark.skipif(CLI is None, reason="quillmar command not installed")


def run(*args, stdin=b""):
    return subprocess.run([CLI, *map(str, args)], input=stdin, capture_output=True, timeout=60)
