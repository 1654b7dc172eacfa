"""`quillmar query` and `quillmar graph`: lineage answers and pictures from the shell, over receipts
and over log directories."""

import json
import pathlib
import struct
import subprocess

import pytest

from cli_tool import CLI, requires_cli, run
from page_support import chromium

pytestmark = [requires_cli, pytest.mark.cli]

CORPUS = pathlib.Path(__file__).resolve().parent.parent / "data" / "conformance" / "receipts"
WITH_QUERIES = sorted(p.name[: -len(".queries.json")] for p in CORPUS.glob("*.queries.json"))
EVOLUTION = CORPUS / "clean__evolution.receipt.json"
TAINTED = CORPUS / "tainted__delivery_retracted_candidate.receipt.json"


def indented(answer):
    """The command's output for an answer: two-space indentation, members in the answer's order."""
    return (json.dumps(answer, indent=2, ensure_ascii=False) + "\n").encode()


def query_args(case):
    return [case["query"]] + ([] if case["arg"] is None else [case["arg"]])


def write_log_dir(receipt_path, directory):
    """The receipt's records as a log directory's record file (frames of a 4-byte big-endian length
    and the record's canonical JSON), and its rules as a file of their own."""
    receipt = json.loads(receipt_path.read_bytes())
    directory.mkdir()
    with open(directory / "records.log", "wb") as out:
        for record in receipt["records"]:
            # Records hold only integers, arrays, objects and plain strings: sorted keys and no
            # whitespace are their canonical form.
            body = json.dumps(record, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()
            out.write(struct.pack(">I", len(body)) + body)
    rules = directory.parent / "rules.json"
    rules.write_text(json.dumps(receipt["rules"]))
    return directory, rules


@pytest.mark.parametrize("name", WITH_QUERIES)
def test_every_corpus_query_answers_exactly(name):
    receipt = CORPUS / f"{name}.receipt.json"
    for case in json.loads((CORPUS / f"{name}.queries.json").read_bytes()):
        out = run("query", receipt, *query_args(case))
        if "answer" in case:
            assert out.returncode == 0, (case, out.stderr)
            assert out.stdout == indented(case["answer"]), case
            assert out.stderr == b""
        else:
            assert out.returncode == 1, (case, out.stdout)
            assert out.stdout == b""
            assert out.stderr.decode() == f"quillmar: {case['error']}\n"


def test_ids_as_the_tools_show_them(tmp_path):
    """The first 12 hex digits of an id (as `show` prints them) give the answer the whole id gives; a
    prefix that begins no record or several is a usage error."""
    receipt = CORPUS / "clean__evolution.receipt.json"
    ids = [bytes(r["id"]).hex() for r in json.loads(receipt.read_bytes())["records"]]
    cases = [c for c in json.loads((CORPUS / "clean__evolution.queries.json").read_bytes())
             if c["arg"] in ids]
    assert cases
    for case in cases:
        name, whole = query_args(case)
        assert sum(i.startswith(whole[:12]) for i in ids) <= 1
        out = run("query", receipt, name, whole[:12])
        assert (out.returncode, out.stdout) == (run("query", receipt, name, whole).returncode,
                                                run("query", receipt, name, whole).stdout), case
    unknown = next(p for p in ("0000", "ffff", "abcd", "1234") if not any(i.startswith(p) for i in ids))
    out = run("query", receipt, "descent", unknown)
    assert out.returncode == 2
    assert out.stderr.decode() == f"quillmar: no record id of the log begins with {unknown}\n"


def test_the_receipt_from_standard_input():
    case = json.loads((CORPUS / "clean__evolution.queries.json").read_bytes())[0]
    out = run("query", "-", *query_args(case), stdin=EVOLUTION.read_bytes())
    assert out.returncode == 0, out.stderr
    assert out.stdout == indented(case["answer"])


@pytest.mark.parametrize("name", ["clean__evolution", "tainted__delivery_retracted_candidate", "tainted__delivery_superseded_retracted_claim"])
def test_a_log_directory_answers_as_its_receipt(name, tmp_path):
    directory, rules = write_log_dir(CORPUS / f"{name}.receipt.json", tmp_path / "log")
    for case in json.loads((CORPUS / f"{name}.queries.json").read_bytes()):
        out = run("query", directory, "--rules", rules, *query_args(case))
        if "answer" in case:
            assert out.returncode == 0, (case, out.stderr)
            assert out.stdout == indented(case["answer"])
        else:
            assert out.stderr.decode() == f"quillmar: {case['error']}\n"
    # --rules may stand anywhere.
    first = json.loads((CORPUS / f"{name}.queries.json").read_bytes())[0]
    assert run("query", "--rules", rules, directory, *query_args(first)).stdout == run(
        "query", directory, "--rules", rules, *query_args(first)
    ).stdout


def test_a_log_directory_read_as_it_stands(tmp_path):
    """A torn last frame, or a subject whose Verdict is not written yet, is left out, as a writer's
    recovery would leave it out: the answers are those of the complete pairs."""
    directory, rules = write_log_dir(EVOLUTION, tmp_path / "log")
    before = run("query", directory, "--rules", rules, "frontier")
    assert before.returncode == 0, before.stderr
    log = directory / "records.log"
    with open(log, "ab") as out:
        out.write(struct.pack(">I", 500) + b'{"author":')
    assert run("query", directory, "--rules", rules, "frontier").stdout == before.stdout


@pytest.mark.parametrize(
    "args, message",
    [
        (["frontier"], None),
        ([], None),
        (["nearest", "a" * 64], None),
        (["frontier", "extra"], None),
        (["descent"], None),
        (["selected"], None),
        (["descent", "a" * 64, "b" * 64], None),
        (["--format", "x", "frontier"], None),
        (["descent", "A" * 64], 'invalid record id "' + "A" * 64 + '"'),
        (["standing", "a" * 65], 'invalid record id "' + "a" * 65 + '"'),
        (["standing", "abc"], "`abc` is too short to name a record: give at least 4 hex digits of its id"),
        (["descent", "7"], "`7` is too short to name a record: give at least 4 hex digits of its id"),
        (["standing", "ABC"], 'invalid record id "ABC"'),
        (["evidence", "g" * 64], 'invalid record id "' + "g" * 64 + '"'),
        (["siblings", 'say "x"'], 'invalid record id "say \\"x\\""'),
    ],
)
def test_usage_errors_exit_2_before_anything_is_read(args, message):
    # The file does not exist: every one of these must fail on its arguments first.
    if args and args[0] == "frontier" and len(args) == 1:
        out = run("query")
    else:
        out = run("query", "/nonexistent/receipt.json", *args)
    assert out.returncode == 2
    assert out.stdout == b""
    if message is None:
        assert out.stderr.startswith(b"quillmar: ") and b"\nusage: quillmar query" in out.stderr
    else:
        assert out.stderr.decode() == f"quillmar: {message}\n"


def test_help():
    out = run("query", "--help")
    assert out.returncode == 0
    assert out.stdout.startswith(b"usage: quillmar query FILE descent|descendants|siblings|standing|evidence ID\n")
    assert b"--rules" in out.stdout
    graph = run("graph", "--help")
    assert graph.returncode == 0 and graph.stdout.startswith(b"usage: quillmar graph FILE")
    assert b"query" in run("--help").stdout and b"graph" in run("--help").stdout


def test_an_objective_that_is_not_text():
    out = subprocess.run([CLI, "query", str(EVOLUTION), "selected", b"ship\xff"], capture_output=True, timeout=60)
    assert out.returncode == 2
    assert out.stderr.decode() == "quillmar: the objective is not UTF-8 text\n"


def test_an_objective_is_echoed_and_matched_exactly():
    out = run("query", EVOLUTION, "selected", 'Ship "it" \u00e9\t')
    assert out.returncode == 0, out.stderr
    assert json.loads(out.stdout) == {"objective": 'Ship "it" \u00e9\t', "selections": []}


@pytest.mark.parametrize(
    "spoil, status, prefix",
    [
        (lambda r: b"{" + r, 2, "quillmar: not a parseable receipt: "),
        (lambda r: b"", 2, "quillmar: not a parseable receipt: "),
        (lambda r: r.replace(b'"spec_version"', b'"spec_versions"'), 2, "quillmar: not a parseable receipt: "),
        (lambda r: drop_last_record(r), 1, "quillmar: log does not verify: Some(InvalidPayload)\n"),
    ],
)
def test_receipts_that_do_not_read_or_do_not_verify(spoil, status, prefix, tmp_path):
    path = tmp_path / "receipt.json"
    path.write_bytes(spoil(EVOLUTION.read_bytes()))
    for args in (["frontier"], ["standing", "a" * 64]):
        out = run("query", path, *args)
        assert out.returncode == status
        assert out.stdout == b""
        assert out.stderr.decode().startswith(prefix)
        graph = run("graph", path)
        assert graph.returncode == status
        assert graph.stderr.decode().startswith(prefix)


def drop_last_record(receipt_bytes):
    receipt = json.loads(receipt_bytes)
    receipt["records"].pop()
    return json.dumps(receipt).encode()


def test_missing_inputs(tmp_path):
    missing = run("query", tmp_path / "none.json", "frontier")
    assert missing.returncode == 2 and missing.stderr.startswith(b"quillmar: ")
    directory, rules = write_log_dir(EVOLUTION, tmp_path / "log")
    no_dir = run("query", tmp_path / "nowhere", "--rules", rules, "frontier")
    assert no_dir.returncode == 2
    assert no_dir.stderr.startswith(b"quillmar: cannot read log: ")
    bad_rules = tmp_path / "bad.json"
    bad_rules.write_text("{}")
    out = run("query", directory, "--rules", bad_rules, "frontier")
    assert out.returncode == 2
    assert out.stderr.startswith(b"quillmar: ")
    # Rules other than the log's: its records do not verify under them.
    other = json.loads(rules.read_text())
    other["author_roles"] = {}
    rules.write_text(json.dumps(other))
    out = run("query", directory, "--rules", rules, "frontier")
    assert out.returncode == 1
    assert out.stderr.startswith(b"quillmar: log does not verify: Some(")


# ---- graph ----


def node_titles(receipt_path):
    """The title the picture gives each accepted lineage record: kind and short id."""
    receipt = json.loads(receipt_path.read_bytes())
    out = []
    for case in json.loads(receipt_path.with_name(receipt_path.name.replace("receipt", "queries")).read_bytes()):
        if case["query"] == "standing" and "answer" in case:
            node = case["answer"]["node"]
            if node["kind"] in ("Request", "Requirement", "Candidate", "Evaluation", "Selection"):
                out.append((f"{node['kind']} {node['id'][:8]}", node))
    assert out, "no records to draw in " + receipt_path.name
    assert len(receipt["records"]) >= len(out)
    return out


@pytest.mark.parametrize("fmt, start", [("dot", b"digraph lineage {\n"), ("mermaid", b"flowchart TB\n"), ("html", b"<!DOCTYPE html>")])
def test_graph_formats_draw_every_record(fmt, start):
    out = run("graph", TAINTED, "--format", fmt)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith(start)
    text = out.stdout.decode()
    for title, node in node_titles(TAINTED):
        assert title in text
        if node["retracted"]:
            line = next(l for l in text.splitlines() if title in l)
            assert "retracted" in line or fmt == "mermaid"


def test_graph_default_format_is_dot_and_log_directory_draws_the_same(tmp_path):
    from_receipt = run("graph", EVOLUTION)
    assert from_receipt.stdout.startswith(b"digraph lineage {\n")
    directory, rules = write_log_dir(EVOLUTION, tmp_path / "log")
    assert run("graph", directory, "--rules", rules, "--format", "dot").stdout == from_receipt.stdout


@pytest.mark.parametrize("args", [[], ["--format", "svg"], ["--format"], ["a.json", "b.json"], ["a.json", "--colour"]])
def test_graph_usage_errors(args):
    out = run("graph", *args)
    assert out.returncode == 2
    assert out.stderr.startswith(b"quillmar: ") and b"\nusage: quillmar graph" in out.stderr


# ---- the page in a browser ----


def test_html_page_renders_offline_in_headless_chromium(tmp_path):
    browser = chromium()
    if browser is None:
        pytest.skip("Chromium is not installed and `make test` could not install it (apt package `chromium`)")
    page = tmp_path / "lineage.html"
    out = run("graph", TAINTED, "--format", "html")
    assert out.returncode == 0, out.stderr
    page.write_bytes(out.stdout)
    common = [browser, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
              "--disable-background-networking", "--disable-extensions", f"--user-data-dir={tmp_path / 'profile'}"]
    shot = tmp_path / "lineage.png"
    # The page needs no network: every request for anything else than the page itself is refused.
    offline = ["--host-resolver-rules=MAP * ~NOTFOUND", "--proxy-server=http://127.0.0.1:9"]
    subprocess.run(common + offline + ["--window-size=1400,1000", "--hide-scrollbars", f"--screenshot={shot}", page.as_uri()],
                   capture_output=True, timeout=120, check=True)
    png = shot.read_bytes()
    assert png.startswith(b"\x89PNG\r\n\x1a\n")
    width, height = struct.unpack(">II", png[16:24])
    assert (width, height) == (1400, 1000)
    assert len(png) > 20_000, "the screenshot is nearly blank"
    dom = subprocess.run(common + offline + ["--dump-dom", page.as_uri()], capture_output=True, timeout=120, check=True).stdout.decode()
    for title, node in node_titles(TAINTED):
        assert title in dom
    assert "retracted" in dom and "<svg" in dom
