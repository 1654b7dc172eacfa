"""The commands a person reads: `show` (a receipt's report and a line per subject, or every record
as JSON), `rules show`, `explain` and its reference page; and what the tool draws on a terminal
only: colour, lines cut to its width, and the progress of long work on standard error."""

import json
import os
import pathlib
import pty
import re
import subprocess
import sys

import pytest

import quillmar
from cli_tool import CLI, requires_cli, run
from corpus import CORPUS, expected, receipt_bytes

pytestmark = [requires_cli, pytest.mark.cli]

ROOT = pathlib.Path(__file__).resolve().parents[2]
HEADER_LINES = 4  # status, head hash, rules hash, records; a reason or problem line adds one
ESC = b"\x1b["


def run_env(*args, env=None, stdin=b""):
    full = {k: v for k, v in os.environ.items() if k not in ("COLUMNS", "NO_COLOR")}
    full.update(env or {})
    return subprocess.run([CLI, *map(str, args)], input=stdin, capture_output=True, timeout=60, env=full)


def on_terminal(args, stream, env=None, cwd=None, columns=100):
    """Runs the tool with `stream` ("stdout" or "stderr") on a pseudo-terminal `columns` wide, the
    other into a pipe; returns (status, what the terminal got, what the pipe got)."""
    full = {k: v for k, v in os.environ.items() if k not in ("COLUMNS", "NO_COLOR")}
    full.update(env or {})
    master, slave = pty.openpty()
    subprocess.run(["stty", "cols", str(columns), "rows", "40"], stdin=slave, check=True)
    streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, stream: slave}
    p = subprocess.Popen([CLI, *map(str, args)], stdin=subprocess.DEVNULL, env=full, cwd=cwd, **streams)
    os.close(slave)
    got = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: the other end is closed
            break
        if not chunk:
            break
        got += chunk
    os.close(master)
    piped = (p.stderr if stream == "stdout" else p.stdout).read()
    return p.wait(timeout=60), got.replace(b"\r\n", b"\n"), piped


def subjects_of(records):
    """(record, its Verdict or None) for each subject of a well-formed log: the Verdict follows it."""
    out = []
    for i, r in enumerate(records):
        if r["kind"] == "Verdict":
            continue
        following = records[i + 1] if i + 1 < len(records) and records[i + 1]["kind"] == "Verdict" else None
        out.append((r, following))
    return out


def verdict_words(verdict):
    payload = json.loads(bytes(verdict["data"]))
    return "accepted" if payload["result"] == "Accept" else f"rejected: {payload['reason']}"


# ---- show, as text --------------------------------------------------------------------------------

SHOWN = ["clean__evolution", "clean__rejected_InvalidPayload", "tainted__delivery_retracted_candidate",
         "tainted__run_retractions"]


@pytest.mark.parametrize("name", SHOWN)
def test_show_opens_with_the_report_then_a_line_per_subject_with_its_verdict(name):
    records = json.loads(receipt_bytes(name))["records"]
    report = expected(name)
    out = run("show", CORPUS / f"{name}.receipt.json")
    assert out.returncode == 0, out.stderr
    lines = out.stdout.decode().splitlines()
    assert lines[0].split() == ["status:", report["status"]]
    assert lines[1].split() == ["head", "hash:", report["head_hash"]]
    assert lines[2].split() == ["rules", "hash:", report["rules_hash"]]
    assert lines[3].split()[:2] == ["records:", str(len(records))]
    assert lines[HEADER_LINES] == ""
    body = lines[HEADER_LINES + 1:]
    subjects = subjects_of(records)
    assert len(body) == len(subjects), "one line per subject, its Verdict folded in"
    marked = set(report["retracted"]) | set(report["tainted"])
    for line, (record, verdict) in zip(body, subjects):
        words = line.split()
        assert words[:2] == [str(record["time"]), record["kind"]]
        assert f"{record['author']['id']} ({record['author']['type']})" in line
        assert f"  {verdict_words(verdict)}" in line
        assert bytes(record["id"]).hex()[:12] in words
        assert ("retracted" in line or "tainted" in line) == (bytes(record["id"]).hex() in marked), line
    # The columns line up: every short id starts in the same column.
    columns = {re.search(r"  [0-9a-f]{12}(  |$)", line).start() for line in body}
    assert len(columns) == 1


def test_show_says_what_each_record_says():
    """The objective of a request, the key of a requirement, the note of a candidate, the outcome of
    an evaluation, the rationale of a selection, the class of an action and the status of a result."""
    out = run("show", CORPUS / "clean__evolution.receipt.json").stdout.decode()
    receipt = quillmar.read(receipt_bytes("clean__evolution"))
    for record in receipt.records:
        payload = json.loads(record.payload_json)
        for member in ("objective", "key", "note", "rationale", "action_class"):
            if isinstance(payload.get(member), str):
                assert payload[member] in out, (record.kind, member)


def test_show_of_a_run_says_action_classes_and_result_statuses():
    out = run("show", CORPUS / "tainted__run_retractions.receipt.json").stdout.decode()
    assert re.search(r"\bAction\b.*\bshell \(Internal\)", out)
    assert re.search(r"\bResult\b.*\bSuccess: ", out)


def test_show_marks_where_replay_stopped_in_an_invalid_receipt():
    want = expected("evolution__payload_resealed")
    out = run("show", CORPUS / "evolution__payload_resealed.receipt.json")
    assert out.returncode == 0
    lines = out.stdout.decode().splitlines()
    assert lines[0].split() == ["status:", "invalid"]
    assert lines[1].split() == ["reject", "reason:", want["reason"]]
    assert sum("replay stopped" in line for line in lines) == 1


def test_show_escapes_what_the_records_say():
    receipt = json.loads((CORPUS / "clean__evolution.receipt.json").read_bytes())
    records = receipt["records"]
    request = next(r for r in records if r["kind"] == "Request")
    payload = json.loads(bytes(request["data"]))
    payload["objective"] = "ok\u001b[2J\nforged line"
    request["data"] = list(json.dumps(payload, separators=(",", ":"), sort_keys=True).encode())
    out = run("show", "-", stdin=json.dumps(receipt).encode())
    assert out.returncode == 0
    lines = out.stdout.decode().splitlines()
    assert b"\x1b" not in out.stdout and not any(line.startswith("forged line") for line in lines)
    assert len(lines) == HEADER_LINES + 2 + len(subjects_of(records)), "the reject reason adds a line"
    assert "ok\\u001b[2J\\u000aforged line" in out.stdout.decode()


@pytest.mark.parametrize("width", [40, 72, 200])
def test_show_cuts_lines_to_the_terminal_and_never_in_a_pipe(width):
    path = CORPUS / "tainted__run_retractions.receipt.json"
    whole = run_env("show", path, env={"COLUMNS": "20"}).stdout.decode().splitlines()
    assert max(map(len, whole)) > 72, "the fixture must have lines to cut, and a pipe gets them whole"
    status, shown, _ = on_terminal(["show", path], "stdout", env={"NO_COLOR": "1"}, columns=width)
    cut = shown.decode().splitlines()
    assert status == 0 and len(cut) == len(whole)
    for full, line in zip(whole, cut):
        assert len(line) <= width
        if len(full) <= width:
            assert line == full
        else:
            assert line.endswith("\u2026") and full.startswith(line[:-1])


def test_show_colours_only_a_terminal_and_never_under_no_color():
    path = CORPUS / "clean__rejected_InvalidPayload.receipt.json"
    status, shown, _ = on_terminal(["show", path], "stdout")
    assert status == 0
    assert b"\x1b[32maccepted" in shown and b"\x1b[31mrejected: InvalidPayload" in shown
    lines = shown.decode().splitlines()
    assert all(len(re.sub(r"\x1b\[[0-9;]*m", "", line)) <= 100 for line in lines), "cut to the terminal's width"
    assert ESC not in on_terminal(["show", path], "stdout", env={"NO_COLOR": "1"})[1]
    assert ESC not in run("show", path).stdout


# ---- show --json ----------------------------------------------------------------------------------


@pytest.mark.parametrize("name", SHOWN + ["evolution__payload_resealed"])
def test_show_json_gives_every_record_with_every_field_and_full_ids(name):
    records = json.loads(receipt_bytes(name))["records"]
    out = run("show", "--json", CORPUS / f"{name}.receipt.json")
    assert out.returncode == 0, out.stderr
    lines = [json.loads(line) for line in out.stdout.decode().splitlines()]
    assert len(lines) == len(records)
    by_id = {}
    for got, record in zip(lines, records):
        assert got["id"] == bytes(record["id"]).hex()
        assert (got["time"], got["kind"], got["evidence"]) == (record["time"], record["kind"], record["evidence"])
        assert (got["space"], got["thread"], got["schema_id"]) == tuple(
            bytes(record[m]).hex() for m in ("space", "thread", "schema"))
        assert got["author"]["id"] == record["author"]["id"] and got["author"]["type"] == record["author"]["type"]
        signature = record["author"]["signature"]
        assert got["author"]["signature"] == (
            None if signature is None else {"key_id": signature["key_id"], "sig": bytes(signature["sig"]).hex()})
        assert got["refs"] == [{"type": r["type"], "target": bytes(r["target"]).hex()} for r in record["refs"]]
        assert got["payload"] == json.loads(bytes(record["data"]))
        by_id[got["id"]] = got
    # Each subject names its Verdict and each Verdict its subject; the decision is the Verdict's.
    for got in lines:
        if "lineage" in got and got["lineage"]["verdict_id"] is not None:
            verdict = by_id[got["lineage"]["verdict_id"]]
            assert verdict["verdict_of"] == got["id"]
            result = verdict["payload"]
            assert got["lineage"]["decision"] == ("accepted" if result["result"] == "Accept" else "rejected")
            assert got["lineage"]["reason"] == result["reason"]


def test_show_json_marks_and_signature_state_follow_the_report():
    report = expected("tainted__run_retractions")
    out = run("show", "--json", CORPUS / "tainted__run_retractions.receipt.json")
    lines = [json.loads(line) for line in out.stdout.decode().splitlines()]
    subjects = [line for line in lines if "lineage" in line]
    for line in subjects:
        marks = line["lineage"]["marks"]
        assert ("retracted" in marks) == (line["id"] in report["retracted"])
        assert ("tainted" in marks) == (line["id"] in report["tainted"])
        signed = line["author"]["signature"] is not None
        accepted = line["lineage"]["decision"] == "accepted"
        assert line["lineage"]["signature_state"] == (
            "unsigned" if not signed else "verified" if accepted else "signature not verified")
    assert any(line["lineage"]["signature_state"] == "verified" for line in subjects)


@pytest.mark.parametrize(
    "args, status, message",
    [
        (["show", "--jsn", "{clean}"], 2, "quillmar: unknown option `--jsn`"),
        (["show", "--json"], 2, "quillmar: show takes one FILE"),
        (["show", "--json", "-"], 1, "quillmar: not a parseable receipt: "),
    ],
    ids=["unknown-option", "no-file", "not-a-receipt"],
)
def test_show_json_exit_statuses(args, status, message):
    out = run(*[a.format(clean=CORPUS / "clean__evolution.receipt.json") for a in args], stdin=b"[]")
    assert out.returncode == status
    assert out.stdout == b""
    assert out.stderr.decode().startswith(message)


# ---- rules show -----------------------------------------------------------------------------------

KEY = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"


def test_rules_show_reads_as_a_person_reads_rules():
    rules = quillmar.default_rules({"alice": "user", "agent": "provider", "ci\u001b[2J": "provider"},
                                   admins=["agent"], reaffirmers=["alice"], author_keys={"agent": [KEY]},
                                   signed=True, max_context=7)
    out = run("rules", "show", "-", stdin=rules.encode())
    assert out.returncode == 0, out.stderr
    text = out.stdout.decode()
    hash_line = run("rules", "hash", "-", stdin=rules.encode()).stdout.decode().strip()
    assert re.search(rf"^rules hash: +{hash_line}$", text, re.M)
    assert re.search(r"^  agent +Provider, may retract records of others$", text, re.M)
    assert re.search(r"^  alice +User, may reaffirm selections$", text, re.M)
    assert "ci\\u001b[2J" in text and "\x1b" not in text
    assert re.search(rf"^  agent  {KEY}$", text, re.M)
    assert re.search(r"^  quillmar\.candidate\.v1 +Candidate$", text, re.M)
    assert re.search(r"^  quillmar\.evaluation\.attested\.v1 +Evaluation$", text, re.M)
    signed = re.search(r"^signatures required on: +(.*)$", text, re.M).group(1).split(", ")
    assert sorted(signed) == ["Candidate", "Evaluation", "Requirement", "Retraction", "Selection"]
    assert re.search(r"^evidence thresholds: +Candidate at least Reported, Evaluation at least Reported, "
                     r"Selection at least Inferred$", text, re.M)
    assert re.search(r"^max_context_records: +7$", text, re.M)
    assert re.search(r"^reaffirmation: +only alice$", text, re.M)


def test_rules_show_names_schemas_it_does_not_know_by_their_id():
    rules = json.loads(quillmar.default_rules({"alice": "user"}))
    unknown = list(range(32))
    rules["kind_schema_map"].append([unknown, "Request"])
    out = run("rules", "show", "-", stdin=json.dumps(rules).encode())
    assert out.returncode == 0, out.stderr
    assert re.search(rf"^  {bytes(unknown).hex()} \(unknown schema\) +Request$", out.stdout.decode(), re.M)


@pytest.mark.parametrize("stdin, status", [(b'{"space":1}', 1), (b"{", 2)], ids=["not-rules", "malformed"])
def test_rules_show_refuses_as_rules_hash_does(stdin, status):
    for action in ("show", "hash"):
        out = run("rules", action, "-", stdin=stdin)
        assert (out.returncode, out.stdout) == (status, b"")


# ---- explain --------------------------------------------------------------------------------------

REASON_CODES = ["UnknownSchema", "KindSchemaMismatch", "SignatureMissing", "SignatureInvalid", "RefUnresolved",
                "RefCrossSpace", "RequestMissing", "CapabilityMissing", "CapabilityDenied", "ApprovalMissing",
                "ApprovalExpired", "ActionClosed", "ReplacementInvalid", "ExternalReceiptRequired",
                "EvidenceBelowThreshold", "Refused", "InvalidPayload", "InvalidCheckpoint", "AuthorRoleInvalid",
                "AuthorityRefMissing", "SourceBindingInvalid", "LineageInvalid", "PayloadRefUnresolved",
                "EvaluationInvalid", "SelectionInvalid", "ReaffirmationInvalid", "ArtifactRefInvalid",
                "RequirementInvalid"]


def test_every_reason_code_is_explained_in_words_of_its_own():
    meanings = set()
    for code in REASON_CODES:
        out = run("explain", code)
        assert out.returncode == 0, code
        lines = out.stdout.decode().splitlines()
        assert lines[0] == f"{code}: reason code"
        assert lines[1].startswith("  means:   ") and lines[2].startswith("  usually: ")
        meanings.add(lines[1])
    assert len(meanings) == len(REASON_CODES), "two codes share one explanation"


def clauses_of_reports():
    """(profile id, clause id) of every clause the corpus's reports evaluate."""
    seen = set()
    for path in CORPUS.glob("*.expected.json"):
        for profile in json.loads(path.read_bytes())["profiles"]:
            for clause in profile.get("clauses") or []:
                seen.add((profile["id"], clause["id"]))
    return sorted(seen)


def test_every_clause_a_report_names_is_explained_with_its_statement():
    clauses = clauses_of_reports()
    assert {c for _, c in clauses} >= {"B1", "B6", "S0", "S3", "D0", "D7"}
    for profile, clause in clauses:
        out = run("explain", clause)
        assert out.returncode == 0, clause
        lines = out.stdout.decode().splitlines()
        assert lines[0] == f"{clause}: clause of the profile {profile}"
        assert lines[1].startswith("  states:  ") and lines[2].startswith("  fails:   ") and len(lines[2]) > 20
        listed = run("explain", profile).stdout.decode()
        assert f"  {clause}  {lines[1][len('  states:  '):]}\n" in listed


@pytest.mark.parametrize("args, status", [(["explain", "refunresolved"], 1), (["explain", "B9"], 1),
                                          (["explain"], 2), (["explain", "B1", "B2"], 2), (["explain", "--all"], 2)])
def test_explain_refuses_what_it_does_not_know(args, status):
    out = run(*args)
    assert (out.returncode, out.stdout) == (status, b"")
    assert out.stderr.startswith(b"quillmar: ")


def test_the_reference_page_is_what_explain_writes():
    """The documentation's page of reason codes and clauses (reference/codes.md) is what
    `quillmar explain --reference` writes, made each time the site is built
    (docs/gen/reference_pages.py), so it cannot fall behind the explanations."""
    out = run("explain", "--reference")
    assert out.returncode == 0, out.stderr
    for code in REASON_CODES:
        assert f"### `{code}`" in out.stdout.decode()
    sys.path.insert(0, str(ROOT / "docs" / "gen"))
    try:
        import reference_pages
    finally:
        sys.path.remove(str(ROOT / "docs" / "gen"))
    assert reference_pages.PAGES["reference/codes.md"]() == out.stdout.decode()


# ---- progress on a terminal -----------------------------------------------------------------------

PROGRESS_LINE = re.compile(rb"\r(manifest|validate|log export): [^\r\n]*\x1b\[K")


def test_long_work_shows_progress_on_a_terminal_and_clears_it(tmp_path):
    tree = tmp_path / "tree"
    tree.mkdir()
    for i in range(50):
        (tree / f"f{i}").write_bytes(os.urandom(4096))
    rules = tmp_path / "rules.json"
    rules.write_text(quillmar.default_rules({"alice": "user"}))
    with quillmar.Writer(str(tmp_path / "log"), rules.read_text()) as w:
        w.request("alice", "a request")
        receipt = tmp_path / "r.json"
        receipt.write_bytes(w.receipt())
    cases = [
        (["manifest", tree], rb"\rmanifest: \d+ entries hashed, [\d.]+ (B|KiB)"),
        (["validate", receipt, receipt], rb"\rvalidate: 1/2 "),
        (["log", "export", tmp_path / "log", "--rules", rules, "-o", tmp_path / "out.json"], rb"\rlog export: reading "),
    ]
    for args, shown in cases:
        status, terminal, piped = on_terminal(args, "stderr")
        assert status == 0, terminal
        assert re.search(shown, terminal), (args, terminal)
        assert PROGRESS_LINE.search(terminal)
        assert terminal.endswith(b"\r\x1b[K"), "the line is cleared when the work is done"
        # Standard output is a pipe and gets none of it; nor does standard error when it is one.
        assert b"\x1b" not in piped
        assert run(*args).stderr == b""
