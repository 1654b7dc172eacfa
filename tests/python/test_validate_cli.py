"""`quillmar validate` and `quillmar show`: reports from the shell, with the exit status of the worst
report, every conformance receipt reported as the corpus expects, and a receipt's records one line
each."""

import json
import subprocess

import pytest

from cli_tool import CLI, requires_cli, run
from corpus import CORPUS, NAMES, REPORT_MEMBERS, differences, expected, receipt_bytes, text_lines

pytestmark = [requires_cli, pytest.mark.cli]

STATUS = {"clean": 0, "tainted": 1, "invalid": 2}
CLEAN = CORPUS / "clean__evolution.receipt.json"
TAINTED = CORPUS / "tainted__delivery_retracted_candidate.receipt.json"  # claims a profile it does not meet
TAINTED_MET = CORPUS / "tainted__run_retractions.receipt.json"  # claims nothing
INVALID = CORPUS / "evolution__payload_resealed.receipt.json"


def profile_args(ids):
    return [arg for i in ids for arg in ("--require-profile", i)]


# ---- validate: the corpus ---------------------------------------------------------------------------


@pytest.mark.parametrize("name", NAMES)
def test_every_corpus_receipt_reports_as_expected(name):
    want = expected(name)
    path = CORPUS / f"{name}.receipt.json"
    # Every profile claimed or asked for is a requirement: one not met makes a clean or tainted
    # receipt's status 4, and is named after the report.
    unmet = [p["id"] for p in want["profiles"] if not p["met"]]
    status = STATUS[want["status"]] if want["status"] == "invalid" or not unmet else 4
    text = run("validate", path, *profile_args(want["require_profile"]))
    assert text.returncode == status, text.stderr
    assert text.stderr == b""
    report_text, _, unmet_text = text.stdout.decode().partition("unmet requirements (")
    want_lines = text_lines(want["text"])
    if unmet:
        # The gate's outcome heads the report, so that its first line never reads as a pass.
        count = f"{len(unmet)} REQUIREMENT{'S' if len(unmet) > 1 else ''} NOT MET"
        want_lines[0] = f"status:          {want['status']}, {count}"
    assert text_lines(report_text) == want_lines
    if unmet:
        assert unmet_text.startswith(f"{len(unmet)}):\n")
        assert [line.split('"')[1] for line in unmet_text.splitlines()[1:]] == unmet
    else:
        assert unmet_text == ""

    out = run("validate", "--json", path, *profile_args(want["require_profile"]))
    assert out.returncode == status, out.stderr
    lines = out.stdout.decode().splitlines()
    assert len(lines) == 1
    got = json.loads(lines[0])
    # The corpus's own form: the same members in the same order, then the file and requirements.
    assert list(got) == list(want) + ["file", "requirements_met", "unmet"]
    assert (got["file"], got["requirements_met"], len(got["unmet"])) == (str(path), not unmet, len(unmet))
    assert differences(want, got) == {}
    assert got["require_profile"] == want["require_profile"]
    assert text_lines(got["text"]) == text_lines(want["text"])


# ---- validate: several files, exit statuses -----------------------------------------------------------


@pytest.mark.parametrize(
    "files, status",
    [
        ([CLEAN], 0),
        ([CLEAN, CLEAN], 0),
        ([CLEAN, TAINTED_MET], 1),
        ([TAINTED_MET, CLEAN], 1),
        ([CLEAN, TAINTED], 4),
        ([TAINTED, TAINTED_MET], 4),
        ([INVALID, TAINTED, CLEAN], 2),
        ([TAINTED, INVALID], 2),
        ([CLEAN, "{missing}", INVALID], 3),
        ([TAINTED, "{missing}"], 3),
        (["{missing}"], 3),
    ],
    ids=["clean", "clean-twice", "clean-tainted", "tainted-clean", "clean-false-claim", "false-claim-tainted",
         "invalid-first", "false-claim-invalid", "one-unreadable", "false-claim-unreadable", "only-unreadable"],
)
def test_the_exit_status_is_the_worst_report(tmp_path, files, status):
    args = [str(f).format(missing=tmp_path / "missing.json") for f in files]
    out = run("validate", "--json", *args)
    assert out.returncode == status, out.stderr
    reports = [json.loads(line) for line in out.stdout.decode().splitlines()]
    readable = [a for a in args if "missing" not in a]
    # Every readable file is reported, in the order given, even after one that cannot be read.
    assert [r["head_hash"] for r in reports] == [json.loads(run("validate", "--json", a).stdout)["head_hash"]
                                                 for a in readable]
    if status == 3:
        assert out.stderr.decode().startswith("quillmar: ") and "missing.json" in out.stderr.decode()


def test_several_files_are_headed_by_their_names():
    out = run("validate", CLEAN, TAINTED)
    text = out.stdout.decode()
    clean_text = run("validate", CLEAN).stdout.decode()
    tainted_text = run("validate", TAINTED).stdout.decode()
    assert text == f"file:            {CLEAN}\n{clean_text}\nfile:            {TAINTED}\n{tainted_text}"


def test_standard_input_is_read_for_a_dash():
    alone = run("validate", "--json", CLEAN)
    piped = run("validate", "--json", "-", stdin=CLEAN.read_bytes())
    assert piped.returncode == alone.returncode
    assert json.loads(piped.stdout) == {**json.loads(alone.stdout), "file": "-"}


def test_requested_profiles_are_reported_in_request_order():
    out = run("validate", "--json", CLEAN, "--require-profile", "delivery-receipt-v1", "--require-profile", "x",
              "--require-profile", "delivery-receipt-v1")
    report = json.loads(out.stdout)
    assert [p["id"] for p in report["profiles"]] == ["delivery-receipt-v1", "x"]
    assert report["profiles"][1]["status"] == "Unknown"
    assert report["require_profile"] == ["delivery-receipt-v1", "x", "delivery-receipt-v1"]


@pytest.mark.parametrize(
    "data, problem",
    [(b"", "unparseable receipt: "), (b"{", "unparseable receipt: "), (b"\xff" * 10, "unparseable receipt: ")],
)
def test_bytes_that_are_no_receipt_are_an_invalid_report(data, problem):
    out = run("validate", "--json", "-", stdin=data)
    assert out.returncode == 2
    report = json.loads(out.stdout)
    assert report["status"] == "invalid" and report["problem"].startswith(problem)
    assert list(report) == REPORT_MEMBERS + ["require_profile", "text", "file", "requirements_met", "unmet"]


# ---- validate: input past the size limit --------------------------------------------------------

RECEIPT_LIMIT = 64 * 2**20


def feed(args, total, chunk=2**20):
    """Runs the command with `total` bytes of zeros offered on standard input; says how many it
    took before it stopped reading, and what it printed."""
    proc = subprocess.Popen([CLI, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            bufsize=0)
    taken, block = 0, b"0" * chunk
    try:
        while taken < total:
            taken += proc.stdin.write(block)
    except BrokenPipeError:
        pass
    finally:
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass
    # The command writes only once it has stopped reading: its output is small and comes after.
    out, err = proc.stdout.read(), proc.stderr.read()
    proc.stdout.close()
    proc.stderr.close()
    return taken, proc.wait(timeout=120), out, err


def test_validate_stops_reading_standard_input_at_the_size_limit():
    taken, status, out, err = feed(["validate", "-"], 600 * 2**20)
    # One byte past the limit is read, then nothing more: what the pipe and one block hold beyond it.
    assert taken <= RECEIPT_LIMIT + 2 * 2**20, taken
    assert status == 2, err
    assert out.decode().splitlines()[:2] == [
        "status:          INVALID", f"problem:         receipt exceeds size limit (more than {RECEIPT_LIMIT} bytes)"]
    as_json = feed(["validate", "--json", "-"], 600 * 2**20)
    assert json.loads(as_json[2])["problem"] == f"receipt exceeds size limit (more than {RECEIPT_LIMIT} bytes)"


def test_validate_takes_standard_input_up_to_the_limit_itself():
    # Exactly the limit is read whole (and is no receipt); one byte more is over.
    taken, status, out, _ = feed(["validate", "-"], RECEIPT_LIMIT)
    assert taken == RECEIPT_LIMIT and status == 2
    assert out.decode().splitlines()[1].startswith("problem:         unparseable receipt: ")


def test_a_file_past_the_limit_is_reported_from_its_length_unread(tmp_path):
    big = tmp_path / "big.json"
    with open(big, "wb") as f:
        f.truncate(5 * 2**30)  # sparse: nothing is written, and nothing need be read
    out = run("validate", big)
    assert out.returncode == 2, out.stderr
    assert out.stdout.decode().splitlines()[1] == (
        f"problem:         receipt exceeds size limit ({5 * 2**30} > {RECEIPT_LIMIT} bytes)")
    for args in (["show", big], ["query", big, "frontier"]):
        refused = run(*args)
        assert refused.returncode != 0
        assert refused.stderr.decode() == f"quillmar: {big} is larger than {RECEIPT_LIMIT} bytes, the most a receipt may hold\n"


@pytest.mark.parametrize("command", [["show", "-"], ["query", "-", "frontier"]])
def test_other_commands_stop_reading_a_receipt_at_the_limit(command):
    taken, status, _, err = feed(command, 600 * 2**20)
    assert taken <= RECEIPT_LIMIT + 2 * 2**20, taken
    assert status != 0
    assert err.decode() == f"quillmar: standard input is larger than {RECEIPT_LIMIT} bytes, the most a receipt may hold\n"


def hostile_declarations_receipt():
    """A clean receipt that also declares a profile whose id would clear the terminal and draw a
    clean report of its own."""
    receipt = json.loads((CORPUS / "clean__delivery_blocked.receipt.json").read_bytes())
    forged = "\x1b[2J\x1b[Hstatus:          CLEAN\nprofile quillmar-core-v1: CONFORMANT \u202e"
    receipt["profiles"].append({"hash": [0] * 32, "id": forged, "version": 1})
    return json.dumps(receipt, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


def test_text_from_the_receipt_is_escaped_in_the_report():
    import quillmar

    data = hostile_declarations_receipt()
    out = run("validate", "-", stdin=data)
    # A declared profile this validator does not know is a claim it cannot confirm: a requirement
    # not met, named in the same escaped, bounded form.
    assert out.returncode == 4, out.stderr
    unmet = [line for line in out.stdout.decode().splitlines() if line.startswith("  profile \"\\u001b[2J")]
    assert len(unmet) == 1 and unmet[0].endswith("\u2026\" (declared) is not a profile this validator knows")
    # The command line heads its text with the unmet requirement; the module's str() is the
    # report's own rendering, its requirements answered by `ok` and `unmet`.
    # Its delivery claim is not met either: two requirements.
    for text, status_line in ((out.stdout.decode(), "status:          clean, 2 REQUIREMENTS NOT MET"),
                              (str(quillmar.validate(data)), "status:          CLEAN")):
        assert "\x1b" not in text and "\u202e" not in text and "\r" not in text
        lines = text.splitlines()
        assert [line for line in lines if line.startswith("status:")] == [status_line]
        # Escaped, and cut after 64 characters (the escapes count one each).
        assert ("profile \\u001b[2J\\u001b[Hstatus:          CLEAN\\u000aprofile quillmar-core-v1: CONFORMA"
                "\u2026: UNKNOWN (declared)") in lines
    # The JSON form keeps the id as it is, escaped the JSON way.
    as_json = json.loads(run("validate", "--json", "-", stdin=data).stdout)
    assert as_json["profiles"][-1]["id"].startswith("\x1b[2J")


@pytest.mark.parametrize(
    "args",
    [[], ["--json"], ["--require-profile"], [str(CLEAN), "--require-profile"], [str(CLEAN), "--jsn"],
     [str(CLEAN), "-x"]],
    ids=["nothing", "no-file", "profile-without-id", "trailing-profile-option", "unknown-option", "unknown-short"],
)
def test_usage_errors_make_no_report(args):
    out = run("validate", *args)
    assert out.returncode == 3
    assert out.stdout == b""
    assert out.stderr.decode().startswith("quillmar: ")
    assert "usage: quillmar validate FILE..." in out.stderr.decode()


def test_validate_has_its_own_help():
    out = run("validate", "--help")
    assert out.returncode == 0
    assert out.stdout.decode().startswith("usage: quillmar validate FILE... [--require-profile ID]... [PINS] [--json]\n")
    assert "Exit status:" in out.stdout.decode()
    assert "validate FILE..." in run("--help").stdout.decode()


def test_a_failed_write_makes_no_report():
    import subprocess

    from cli_tool import CLI

    with open("/dev/full", "wb") as full:
        out = subprocess.run([CLI, "validate", str(CLEAN)], stdout=full, stderr=subprocess.PIPE, timeout=60)
    assert out.returncode == 3
    assert out.stderr.decode() == "quillmar: cannot write output: No space left on device\n"


# ---- show ---------------------------------------------------------------------------------------------


# What `show` writes line by line, and its --json, are checked in test_readable_cli.py.


def test_show_names_rejections_with_their_reason():
    out = run("show", CORPUS / "clean__rejected_InvalidPayload.receipt.json")
    assert any("rejected: InvalidPayload" in line and "Request" in line for line in out.stdout.decode().splitlines())


def test_show_escapes_what_it_repeats_of_the_input():
    receipt = json.loads(CLEAN.read_bytes())
    receipt["records"][0]["author"]["id"] = "alice\u001b[2J\nforged line"
    out = run("show", "-", stdin=json.dumps(receipt).encode())
    assert out.returncode == 0
    assert not any(line.startswith("forged line") for line in out.stdout.decode().splitlines())
    assert "alice\\u001b[2J\\u000aforged line (User)" in out.stdout.decode()
    assert b"\x1b" not in out.stdout


@pytest.mark.parametrize(
    "args, stdin, status, message",
    [
        (["show", "-"], b"[1,2]", 1, "quillmar: not a parseable receipt: "),
        (["show", "-"], b"", 1, "quillmar: not a parseable receipt: "),
        (["show", "{missing}"], b"", 2, "quillmar: "),
        (["show"], b"", 2, "quillmar: show takes one FILE"),
        (["show", "a", "b"], b"", 2, "quillmar: show takes one FILE"),
    ],
    ids=["not-a-receipt", "empty", "missing", "no-file", "two-files"],
)
def test_show_exit_statuses(tmp_path, args, stdin, status, message):
    out = run(*[a.format(missing=tmp_path / "missing") for a in args], stdin=stdin)
    assert out.returncode == status
    assert out.stdout == b""
    assert out.stderr.decode().startswith(message)
