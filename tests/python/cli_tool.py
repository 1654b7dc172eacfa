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


def is_sanitized(path):
    """Whether the command is a sanitizer build: it reserves terabytes of shadow address space as it
    starts, so it cannot run under an address-space limit."""
    try:
        return b"__asan_init" in pathlib.Path(path).read_bytes()
    except (OSError, TypeError):
        return False


CLI_SANITIZED = is_sanitized(CLI)
requires_cli = pytest.mark.skipif(CLI is None, reason="quillmar command not installed")


def run(*args, stdin=b""):
    return subprocess.run([CLI, *map(str, args)], input=stdin, capture_output=True, timeout=60)
