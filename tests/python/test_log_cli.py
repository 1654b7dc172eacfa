"""`quillmar log verify` and `quillmar log export`: read-only reports and receipts of a log directory.

The logs are written here, frame by frame, from the records of the conformance receipts: a second
writer of the frame format (a 4-byte big-endian length, then the record's canonical JSON), so the
command is checked against the reports the corpus expects for the same records and rules."""

import json
import pathlib
import struct

import pytest

from cli_tool import requires_cli, run

pytestmark = [requires_cli, pytest.mark.cli]

RECEIPTS = pathlib.Path(__file__).resolve().parent.parent / "data" / "conformance" / "receipts"
EXIT = {"clean": 0, "tainted": 1, "invalid": 2}


def canonical(value):
    # Records hold ASCII member names, integers and strings: sorted keys and no whitespace is their
    # canonical form.
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


def frame(record):
    payload = canonical(record)
    return struct.pack(">I", len(payload)) + payload


def replayable_cases():
    """Receipts of the current version whose records read: the report depends on records and rules only."""
    cases = []
    for path in sorted(RECEIPTS.glob("*.expected.json")):
        expected = json.loads(path.read_text())
        if expected["problem"] is None and expected["spec_version"] == "0.4":
            cases.append(path.name[: -len(".expected.json")])
    return cases


def make_log(tmp_path, name):
    receipt = json.loads((RECEIPTS / f"{name}.receipt.json").read_bytes())
    log = tmp_path / "log"
    log.mkdir()
    (log / "records.log").write_bytes(b"".join(frame(r) for r in receipt["records"]))
    rules = tmp_path / "rules.json"
    rules.write_bytes(canonical(receipt["rules"]))
    return log, rules, receipt


def before_profiles(text):
    lines = text.splitlines(keepends=True)
    cut = next((i for i, line in enumerate(lines) if line.startswith("profile ")), len(lines))
    return "".join(lines[:cut])


CASES = replayable_cases()


def test_the_corpus_offers_every_status():
    statuses = {json.loads((RECEIPTS / f"{n}.expected.json").read_text())["status"] for n in CASES}
    assert statuses == {"clean", "tainted", "invalid"}


@pytest.mark.parametrize("name", CASES)
def test_verify_gives_the_report_of_the_same_records(name, tmp_path):
    log, rules, receipt = make_log(tmp_path, name)
    expected = json.loads((RECEIPTS / f"{name}.expected.json").read_text())
    listing = sorted(p.name for p in log.iterdir())
    if receipt["records"] and receipt["records"][-1]["kind"] != "Verdict":
        # In a log directory a last subject without its Verdict is a commit in flight, which the
        # next writer completes: it is left out, and the rest is reported.
        out = run("log", "verify", log, "--rules", rules)
        assert b"in flight" in out.stderr
        (log / "records.log").write_bytes(b"".join(frame(r) for r in receipt["records"][:-1]))
        without = run("log", "verify", log, "--rules", rules)
        assert (out.returncode, out.stdout) == (without.returncode, without.stdout)
        return
    out = run("log", "verify", log, "--rules", rules)
    assert out.returncode == EXIT[expected["status"]], out.stderr
    assert before_profiles(out.stdout.decode()) == before_profiles(expected["text"])
    # Read-only: no lock file, no repair, nothing new.
    assert sorted(p.name for p in log.iterdir()) == listing


@pytest.mark.parametrize("name", CASES[:: max(1, len(CASES) // 12)])
def test_export_writes_the_receipt_of_the_log(name, tmp_path):
    log, rules, original = make_log(tmp_path, name)
    expected = json.loads((RECEIPTS / f"{name}.expected.json").read_text())
    target = tmp_path / "out.json"
    to_file = run("log", "export", log, "--rules", rules, "-o", target)
    assert to_file.returncode == EXIT[expected["status"]], to_file.stderr
    to_stdout = run("log", "export", log, "--rules", rules)
    assert to_stdout.stdout == target.read_bytes()
    data = target.read_bytes()
    assert data == canonical(json.loads(data))  # canonical bytes
    receipt = json.loads(data)
    assert receipt["records"] == original["records"]
    assert receipt["rules"] == json.loads(rules.read_bytes())
    assert receipt["spec_version"] == "0.4"


def test_torn_tail_and_commit_in_flight_are_left_out(tmp_path):
    name = next(n for n in CASES if json.loads((RECEIPTS / f"{n}.expected.json").read_text())["status"] == "clean")
    log, rules, receipt = make_log(tmp_path, name)
    complete = (log / "records.log").read_bytes()
    clean = run("log", "verify", log, "--rules", rules)
    assert clean.returncode == 0
    subject = frame(receipt["records"][0])
    for tail, note in [(subject[:3], b"part of a frame"), (subject[:-1], b"part of a frame"), (subject, b"in flight")]:
        (log / "records.log").write_bytes(complete + tail)
        out = run("log", "verify", log, "--rules", rules)
        assert out.returncode == 0, out.stderr
        assert out.stdout == clean.stdout
        assert note in out.stderr
        assert (log / "records.log").read_bytes() == complete + tail  # nothing cut


def test_failures_give_no_report(tmp_path):
    name = CASES[0]
    log, rules, _ = make_log(tmp_path, name)
    bad_rules = tmp_path / "bad.json"
    bad_rules.write_text('{"space": 1}')
    (tmp_path / "empty").mkdir()
    cases = [
        (["log"], b"usage"),
        (["log", "verify", log], b"usage"),
        (["log", "check", log, "--rules", rules], b"usage"),
        (["log", "verify", log, "--rules", rules, "-o", tmp_path / "x"], b"usage"),
        (["log", "verify", tmp_path / "missing", "--rules", rules], b"I/O error"),
        (["log", "verify", tmp_path / "empty", "--rules", rules], b"I/O error"),
        (["log", "verify", log, "--rules", tmp_path / "no-rules.json"], b"no-rules.json"),
        (["log", "verify", log, "--rules", bad_rules], b"invalid rules JSON"),
        (["log", "export", log, "--rules", rules, "-o", tmp_path / "missing" / "out.json"], b"cannot write"),
    ]
    for args, message in cases:
        out = run(*args)
        assert out.returncode == 3, (args, out.stderr)
        assert message in out.stderr, (args, out.stderr)
        assert out.stdout == b""
    assert not (tmp_path / "missing").exists()


@pytest.mark.parametrize("bit", [0, 16, 31])
def test_a_damaged_length_prefix_is_reported_as_invalid_and_left_alone(tmp_path, bit):
    """One bit flipped in the length prefix of a frame in the middle of the file: never read as a
    shorter, clean log. Exit 2 with the damage named (the offset when the prefix reaches past the
    end of the file), nothing written, nothing cut."""
    name = next(n for n in CASES if json.loads((RECEIPTS / f"{n}.expected.json").read_text())["status"] == "clean"
                and len(json.loads((RECEIPTS / f"{n}.receipt.json").read_bytes())["records"]) >= 4)
    log, rules, receipt = make_log(tmp_path, name)
    middle = len(receipt["records"]) // 2
    offset = sum(len(frame(r)) for r in receipt["records"][:middle])
    data = bytearray((log / "records.log").read_bytes())
    data[offset + bit // 8] ^= 0x80 >> (bit % 8)
    (log / "records.log").write_bytes(bytes(data))
    for action in (["verify"], ["export", "-o", tmp_path / "out.json"]):
        out = run("log", *action[:1], log, "--rules", rules, *action[1:])
        assert out.returncode == 2, (action, out.stderr)
        assert out.stdout == b""
        if bit == 31:  # one byte off: the frame's payload is no longer a record
            assert b"Failed to deserialize record" in out.stderr
        else:
            assert f"record file is corrupt at byte offset {offset}: ".encode() in out.stderr, out.stderr
        assert (log / "records.log").read_bytes() == bytes(data)
        assert not (tmp_path / "out.json").exists()
