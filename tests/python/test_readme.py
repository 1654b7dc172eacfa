"""The README keeps what a newcomer needs: the two commands, a short example that runs after
`pip install` of the wheel alone, and where the documentation is and how to build it. Its example
(the python and console blocks, in order) runs as written in an empty directory, in a virtual
environment that holds nothing but the wheel, as the documentation's pages do (docs_blocks.py);
its sh blocks are the repository's own make commands, which the tests do not run. The examples
that once followed here are the documentation's now, run by test_quickstart.py."""

import pathlib

import pytest

from docs_blocks import Reader, blocks, wheel

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"


def test_the_readme_keeps_the_two_commands_and_points_to_the_documentation():
    text = README.read_text()
    shell = "\n".join(b.body for b in blocks(text) if b.lang == "sh")
    for command in ("make demo", "make test", "make docs"):
        assert command in shell, command
    assert "(docs/quickstart.md)" in text and (ROOT / "docs" / "quickstart.md").exists()
    langs = [b.lang for b in blocks(text)]
    assert "python" in langs and "console" in langs


@pytest.mark.skipif(wheel() is None, reason="no wheel in dist/ (`make install` builds it)")
def test_the_readme_example_runs_after_pip_install_of_the_wheel_alone(tmp_path):
    reader = Reader(tmp_path / "venv")
    work = tmp_path / "work"
    work.mkdir()
    failures, ran, skipped = reader.run_page(README, work, langs=("python", "console"))
    assert failures == []
    assert ran >= 2 and skipped == []
    assert (work / "run.receipt.json").exists()
