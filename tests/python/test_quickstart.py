"""The documentation's examples run as written after `pip install` of the wheel alone. The
quickstart (docs/quickstart.md) runs in order in an empty directory, in a virtual environment of
its own that holds nothing but the wheel `make install` built (dist/quillmar-*.whl), with
`quillmar` and `python` of that environment first on PATH, as after `. .venv/bin/activate`; every
other page's examples run in a copy of the directory the quickstart leaves. docs_blocks.py says
how each block runs and is checked."""

import os
import pathlib
import shutil
import sys

import pytest

from docs_blocks import Block, Reader, Session, blocks, console_commands, is_session, matches, run_block, wheel

ROOT = pathlib.Path(__file__).resolve().parents[2]
QUICKSTART = ROOT / "docs" / "quickstart.md"


def test_blocks_are_read_in_order_with_their_markers_and_output():
    page = "\n".join([
        "<!-- test: install -->",
        "```sh",
        "pip install quillmar",
        "```",
        "<!-- test: needs quillmar.generate_key -->",
        "Prose between a marker and its block ends the marker.",
        "```python",
        "print(1)",
        "```",
        "",
        "```text",
        "1",
        "```",
        "<!-- test: needs quillmar.Report.ok quillmar.verifier_key -->",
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
        blocks("<!-- test: nedds x -->\n```sh\ntrue\n```\n")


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


def test_a_session_keeps_names_from_block_to_block(tmp_path):
    env = {"PATH": os.environ["PATH"]}
    assert is_session("text\n<!-- test: session -->\n") and not is_session("text\n")
    session = Session(sys.executable, tmp_path, env)
    try:
        assert run_block(Block(1, "python", "x = 41\n"), sys.executable, tmp_path, env, session) == []
        assert run_block(Block(2, "python", "print(x + 1)\n", expected=["42"]), sys.executable, tmp_path, env,
                         session) == []
        failed = run_block(Block(3, "python", "raise ValueError('not this')\n"), sys.executable, tmp_path, env, session)
        assert len(failed) == 1 and "ValueError: not this" in failed[0]
        assert run_block(Block(4, "python", "print(x)\n", expected=["41"]), sys.executable, tmp_path, env,
                         session) == []
    finally:
        session.close()


needs_wheel = pytest.mark.skipif(wheel() is None, reason="no wheel in dist/ (`make install` builds it)")


@pytest.fixture(scope="module")
def reader(tmp_path_factory):
    return Reader(tmp_path_factory.mktemp("reader") / "venv")


@pytest.fixture(scope="module")
def after_quickstart(reader, tmp_path_factory):
    """The directory the quickstart leaves, and how its run went."""
    work = tmp_path_factory.mktemp("quickstart")
    return work, reader.run_page(QUICKSTART, work)


def report_skips(page, ran, skipped):
    if skipped:
        pytest.skip(f"{page.relative_to(ROOT)}: the {ran} blocks the installed quillmar can run ran as written; "
                    f"skipped the blocks at "
                    f"{'; '.join(skipped)}, which the installed quillmar lacks")


@needs_wheel
def test_the_quickstart_runs_as_written_with_only_the_wheel_installed(after_quickstart):
    work, (failures, ran, skipped) = after_quickstart
    assert any(b.install for b in blocks(QUICKSTART.read_text())), "the quickstart's install block was not found"
    assert failures == []
    assert ran >= 4
    assert (work / "run.receipt.json").exists()
    report_skips(QUICKSTART, ran, skipped)


PAGES = sorted(p for p in (ROOT / "docs").rglob("*.md")
               if p != QUICKSTART and any(not b.install for b in blocks(p.read_text())))


def test_the_pages_with_examples_are_found():
    names = {p.relative_to(ROOT / "docs").as_posix() for p in PAGES}
    assert {"guides/record-a-run.md", "guides/anchor.md", "concepts/records.md"} <= names


@needs_wheel
@pytest.mark.parametrize("page", PAGES, ids=lambda p: p.relative_to(ROOT / "docs").as_posix())
def test_every_page_runs_as_written_where_the_quickstart_left_off(page, reader, after_quickstart, tmp_path):
    """Each page's examples start from the directory the quickstart leaves (its log, rules.json,
    run.receipt.json), as the pages say."""
    work, (quickstart_failures, _, _) = after_quickstart
    assert quickstart_failures == []
    shutil.copytree(work, tmp_path / "work", symlinks=True)
    failures, ran, skipped = reader.run_page(page, tmp_path / "work")
    assert failures == []
    assert ran >= 1 or skipped, "a page of examples ran none of them"
    report_skips(page, ran, skipped)
