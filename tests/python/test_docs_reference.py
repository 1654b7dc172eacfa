"""What the documentation build makes (docs/gen/): the Python API page names every public
function, class, method and property of the installed module; the command-line page holds the
`--help` of every command `quillmar --help` lists; the screenshot of the lineage page is of the
run the guide records, or a placeholder that says why when there is no browser."""

import inspect
import pathlib
import re
import sys

import pytest

import quillmar
from cli_tool import requires_cli

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "docs" / "gen"))
import reference_pages  # noqa: E402
import screenshot  # noqa: E402

sys.path.remove(str(ROOT / "docs" / "gen"))


def test_commands_are_read_from_the_list_in_the_top_help():
    top = "usage: quillmar COMMAND\n\ncommands:\n  canon [FILE]   x\n  rules hash   y\n\nexit status:\n  0  ok\n"
    assert reference_pages.commands(top) == ["canon", "rules"]
    with pytest.raises(RuntimeError, match="no commands"):
        reference_pages.commands("usage: quillmar COMMAND\n")


def test_signatures_break_long_parameter_lists_and_drop_self():
    import ast

    short = ast.parse("def f(self, a: int, /, b: str = 'x', *, c: bool = False) -> None: ...").body[0]
    assert reference_pages.signature(short, method=True) == "f(a: int, /, b: str = 'x', *, c: bool = False) -> None"
    long = ast.parse("def g(" + ", ".join(f"argument_{i}: str | None = None" for i in range(6)) + "): ...").body[0]
    text = reference_pages.signature(long)
    assert text.startswith("g(\n    argument_0: str | None = None,\n") and text.endswith("\n)")


def test_docstring_text_stays_text_on_the_page():
    assert reference_pages.literal_stars("worth `score` / 10**`scale`") == "worth `score` / 10\\*\\*`scale`"
    assert reference_pages.literal_stars("`a*b` and *c*") == "`a*b` and \\*c\\*"
    assert reference_pages.anchor("Writer.__enter__") == "writer-enter"
    assert reference_pages.anchor("default_rules") == "default-rules"


def test_the_python_page_documents_every_public_name_of_the_module():
    page = reference_pages.api_page()
    headings = set(re.findall(r"^#{3,4} `([^`]+)`", page, re.M))
    # The integrations are submodules with pages of their own (the guides), not names of the module.
    public = [n for n in dir(quillmar) if not n.startswith("_") and not inspect.ismodule(getattr(quillmar, n))]
    assert public and {"Writer", "validate", "Report"} <= set(public)
    missing = [n for n in public if n not in headings]
    for name in public:
        obj = getattr(quillmar, name)
        if inspect.isclass(obj) and obj.__module__ == "quillmar":
            missing += [f"{name}.{m}" for m in vars(obj) if not m.startswith("_") and f"{name}.{m}" not in headings]
    assert missing == []
    assert "[`Report`](#report)" in page  # a [`Name`] in a docstring links to its entry


@requires_cli
def test_the_command_line_page_holds_every_commands_help():
    page = reference_pages.cli_page()
    top = reference_pages.run_cli("--help")
    names = reference_pages.commands(top)
    assert {"validate", "show", "graph", "key", "witness"} <= set(names)
    for name in names:
        assert f"## `quillmar {name}`" in page
        assert reference_pages.run_cli(name, "--help").rstrip("\n") in page


def test_the_screenshot_is_of_the_run_the_guide_records(tmp_path):
    receipt = screenshot.record_the_guides_run(tmp_path)
    report = quillmar.validate(receipt.read_bytes())
    assert report.status == "tainted"
    assert len(report.retracted) == 1 and len(report.standing["compromised"]) == 2


def png_size(png):
    assert png.startswith(b"\x89PNG\r\n\x1a\n") and png[12:16] == b"IHDR"
    return int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")


@requires_cli
def test_the_screenshot_or_a_placeholder_that_says_why():
    from page_support import browser_unavailable

    png, note = screenshot.lineage_screenshot()
    why = browser_unavailable()
    width, height = png_size(png)
    if why is None:
        # A 1200x720 window: its viewport, which the screenshot is of, is the window less its frame.
        assert note is None and width == 1200 and 400 <= height <= 720
    else:
        assert note is not None and why in note
        assert (width, height) == (640, 120)
