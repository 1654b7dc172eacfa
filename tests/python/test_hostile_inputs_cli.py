"""What the command line does with hostile files and inputs: every file it reads has a bound fixed
before the first byte is read, a FIFO named in place of a file is refused at once (never waited on),
a records.log with a second hard link is refused like a symbolic link, and output into a closed pipe
ends quietly."""

import json
import os
import pathlib
import resource
import subprocess

import pytest

import quillmar
from cli_tool import CLI, CLI_SANITIZED, requires_cli
from corpus import CORPUS
from writer_support import TREE, rules_json

pytestmark = [requires_cli, pytest.mark.cli]

RECEIPT = CORPUS / "clean__evolution.receipt.json"
DOCUMENT_BOUND = 64 << 20  # receipts, rules and documents
SMALL_BOUND = 1 << 20  # keys, notes, proofs
CANON_BOUND = 512 << 20  # any document given to canon
RULES = quillmar.default_rules({"user": "User", "agent": "Provider"})


def run(*args, timeout=20, **kwargs):
    return subprocess.run([CLI, *map(str, args)], capture_output=True, timeout=timeout, **kwargs)


@pytest.fixture
def files(tmp_path):
    """A log directory with a few records, its rules, a signer key and a checkpoint of the receipt."""
    rules = tmp_path / "rules.json"
    rules.write_text(RULES)
    log = tmp_path / "log"
    with quillmar.Writer(log, RULES) as w:
        request = w.request("user", "ship it")
        w.requirement("user", request, "tests", "the tests pass")
    key = tmp_path / "log.key"
    assert run("key", "generate", "example.com/log", "-o", key).returncode == 0
    verifier = run("key", "verifier", key).stdout.decode().strip()
    note = tmp_path / "c.note"
    done = run("checkpoint", RECEIPT, "--key", key)
    assert done.returncode == 0, done.stderr
    note.write_bytes(done.stdout)
    first_id = json.loads(RECEIPT.read_bytes())["records"][0]["id"]
    proof = tmp_path / "p.json"
    done = run("prove", "inclusion", RECEIPT, bytes(first_id).hex())
    assert done.returncode == 0, done.stderr
    proof.write_bytes(done.stdout)
    return {"rules": rules, "log": log, "key": key, "verifier": verifier, "note": note, "proof": proof,
            "tmp": tmp_path}


# Every place a file is read, with `{}` where the hostile file goes.
def reading_places(f):
    return {
        "canon": ["canon", "{}"],
        "rules hash": ["rules", "hash", "{}"],
        "validate": ["validate", "{}"],
        "validate --checkpoint": ["validate", RECEIPT, "--checkpoint", "{}", "--log-key", f["verifier"]],
        "validate --log-key": ["validate", RECEIPT, "--checkpoint", f["note"], "--log-key", "{}"],
        "show": ["show", "{}"],
        "query": ["query", "{}", "frontier"],
        "graph": ["graph", "{}"],
        "log verify --rules": ["log", "verify", f["log"], "--rules", "{}"],
        "log export --rules": ["log", "export", f["log"], "--rules", "{}"],
        "query --rules": ["query", f["log"], "--rules", "{}", "frontier"],
        "key verifier": ["key", "verifier", "{}"],
        "checkpoint SOURCE": ["checkpoint", "{}", "--key", f["key"]],
        "checkpoint --key": ["checkpoint", RECEIPT, "--key", "{}"],
        "prove SOURCE": ["prove", "inclusion", "{}", "0000"],
        "verify PROOF": ["verify", "inclusion", "{}", "--checkpoint", f["note"], "--log-key", f["verifier"]],
        "verify --checkpoint": ["verify", "inclusion", f["proof"], "--checkpoint", "{}", "--log-key", f["verifier"]],
        "witness NOTE": ["witness", "cosign", "{}", "--key", f["key"], "--log-key", f["verifier"], "--state",
                         f["tmp"] / "state"],
        "witness --key": ["witness", "cosign", f["note"], "--key", "{}", "--log-key", f["verifier"], "--state",
                          f["tmp"] / "state"],
        "witness --proof": ["witness", "cosign", f["note"], "--key", f["key"], "--log-key", f["verifier"], "--state",
                            f["tmp"] / "state", "--proof", "{}"],
        "manifest": ["manifest", "{}"],
    }


PLACES = list(reading_places({"verifier": "", "note": "", "log": "", "key": "", "proof": "", "tmp": pathlib.Path()}))

# Places that refuse the hostile file all the same, in words of their own: a bad --log-key is
# "neither a key nor a file that can be read", and manifest walks directories only.
OWN_WORDS = {"validate --log-key": "neither a verifier key", "manifest": "Not a directory"}
# Places that read a signer key: a key file others may read is refused before it is read, so the
# device test (/dev/zero is readable by all) has nothing to say of them.
SIGNER_KEYS = {"key verifier", "checkpoint --key", "witness --key"}
SMALL = {"validate --checkpoint", "verify PROOF", "verify --checkpoint", "witness NOTE", "witness --proof"} | SIGNER_KEYS


def fill(args, path):
    return [str(path) if a == "{}" else a for a in args]


@pytest.mark.parametrize("place", PLACES)
def test_a_fifo_in_place_of_a_file_is_refused_at_once(files, place):
    fifo = files["tmp"] / "pipe"
    os.mkfifo(fifo, 0o600)
    # Nobody ever writes to the FIFO: a command that opened it to read would wait for ever.
    out = run(*fill(reading_places(files)[place], fifo), timeout=10)
    assert out.returncode != 0, out.stdout[:200]
    message = out.stderr.decode()
    if place in OWN_WORDS:
        assert OWN_WORDS[place] in message, message
    else:
        assert f"{fifo} is a FIFO (named pipe), which is not read" in message, message


def limited_memory():
    """Address space enough for the tool and its bounded buffers (canon's is 512 MiB), far short of
    the 4 GiB a read to the reader's own limit would need. A sanitizer build reserves terabytes of
    shadow address space at start, so it runs unlimited: the time limit and the message still show
    the bound."""
    if not CLI_SANITIZED:
        resource.setrlimit(resource.RLIMIT_AS, (1536 << 20, 1536 << 20))


@pytest.mark.parametrize("place", [p for p in PLACES if p not in SIGNER_KEYS])
def test_a_device_without_an_end_is_read_to_its_bound_only(files, place):
    # /dev/zero has no length: the read stops one byte past the bound fixed for what it stands
    # for, under a memory limit that 4 GiB of zeros would break.
    out = run(*fill(reading_places(files)[place], "/dev/zero"), timeout=20, preexec_fn=limited_memory)
    assert out.returncode != 0
    message = out.stderr.decode()
    if place in OWN_WORDS:
        assert OWN_WORDS[place] in message, message
        return
    bound = SMALL_BOUND if place in SMALL else CANON_BOUND if place == "canon" else DOCUMENT_BOUND
    if place in {"validate"}:
        # A receipt past its limit is a report, not a read failure.
        assert f"receipt exceeds size limit (more than {bound} bytes)" in out.stdout.decode(), out.stdout[:300]
    else:
        assert f"/dev/zero is larger than {bound} bytes" in message, message


def test_log_verify_with_dev_zero_rules_is_refused_at_the_bound(files):
    out = run("log", "verify", files["log"], "--rules", "/dev/zero", preexec_fn=limited_memory)
    assert out.returncode == 3
    assert out.stderr.decode() == f"quillmar: /dev/zero is larger than {DOCUMENT_BOUND} bytes, the most rules may hold\n"


def test_a_small_file_over_its_bound_is_refused_from_its_length(files):
    big = files["tmp"] / "big.note"
    with open(big, "wb") as f:
        f.truncate(SMALL_BOUND + 1)
    out = run("validate", RECEIPT, "--checkpoint", big, "--log-key", files["verifier"])
    assert out.returncode == 3
    assert out.stderr.decode() == (f"quillmar: {big} is larger than {SMALL_BOUND} bytes, the most a key, a note or "
                                   "a proof may hold\n")


def test_standard_input_may_still_be_a_pipe(files):
    out = run("canon", "-", input=b'{"b":1,"a":2}')
    assert (out.returncode, out.stdout) == (0, b'{"a":2,"b":1}')


# ---- hard links --------------------------------------------------------------------------------------


def test_a_records_log_with_a_second_hard_link_is_refused(files):
    log = files["log"]
    records = log / "records.log"
    outside = files["tmp"] / "elsewhere.log"
    os.link(records, outside)
    before = outside.read_bytes()
    cases = [
        ("Writer", lambda: quillmar.Writer(log, RULES)),
        ("log verify", lambda: run("log", "verify", log, "--rules", files["rules"])),
    ]
    for name, attempt in cases:
        if name == "Writer":
            with pytest.raises(RuntimeError) as excinfo:
                attempt()
            message = str(excinfo.value)
        else:
            out = attempt()
            assert out.returncode == 3, out.stdout
            message = out.stderr.decode()
        assert f"{records}: a file with 2 hard links" in message, (name, message)
        assert "a log opens regular files of one link only and follows no links" in message
    assert outside.read_bytes() == before  # nothing written through the other name
    os.unlink(outside)
    with quillmar.Writer(log, RULES) as w:  # one link again: the log opens
        assert len(w) == 4


# ---- output into a closed pipe -------------------------------------------------------------------


def closed_pipe_run(args):
    read_end, write_end = os.pipe()
    os.close(read_end)  # the reader is gone before the first byte is written
    try:
        return subprocess.run([CLI, *map(str, args)], stdout=write_end, stderr=subprocess.PIPE, timeout=20)
    finally:
        os.close(write_end)


@pytest.mark.parametrize(
    "args",
    [
        ["show", RECEIPT],
        ["show", RECEIPT, "--json"],
        ["query", RECEIPT, "frontier"],
        ["graph", RECEIPT],
        ["graph", RECEIPT, "--format", "dot"],
        ["log", "export", "{log}", "--rules", "{rules}"],
    ],
    ids=["show", "show-json", "query", "graph", "graph-dot", "log-export"],
)
def test_output_into_a_closed_pipe_ends_quietly(files, args):
    args = [str(a).format(log=files["log"], rules=files["rules"]) for a in args]
    out = closed_pipe_run(args)
    assert (out.returncode, out.stderr) == (0, b"")


def test_a_closed_pipe_under_head_ends_quietly(files):
    # As a user meets it: more lines than `head` takes.
    line = f"{CLI} show {RECEIPT} --json | head -2; exit ${{PIPESTATUS[0]}}"
    out = subprocess.run(["bash", "-c", line], capture_output=True, timeout=20)
    assert (out.returncode, out.stderr) == (0, b"")
    assert len(out.stdout.splitlines()) == 2


def test_a_verdict_is_never_lost_to_a_closed_pipe(files):
    # validate's status is the report's: a closed pipe does not turn it into success.
    invalid = CORPUS / "invalid__flip_ApprovalExpired.receipt.json"
    out = closed_pipe_run(["validate", invalid])
    assert out.returncode != 0
    assert b"cannot write output" in out.stderr


# ---- what the page and `show` draw ---------------------------------------------------------------


def east_asian_columns(text):
    """Columns a terminal gives `text`: two for East Asian Wide and Fullwidth characters."""
    import unicodedata

    return sum(2 if unicodedata.east_asian_width(c) in ("W", "F") else 1 for c in text)


def test_show_lines_up_wide_characters_by_their_columns(tmp_path):
    authors = {"alice": "User", "agent": "Provider", "代理人": "Provider", "ｆｕｌｌ": "Provider"}
    with quillmar.Writer(tmp_path / "log", rules_json(authors=authors)) as w:
        w.request("alice", "ship it")
        for author in ("代理人", "agent", "ｆｕｌｌ"):
            w.candidate(author, TREE)
        receipt = tmp_path / "r.json"
        receipt.write_bytes(w.receipt())
    out = run("show", receipt)
    assert out.returncode == 0, out.stderr
    lines = [line for line in out.stdout.decode().splitlines() if "accepted" in line]
    assert len(lines) == 4
    # The verdict column starts at the same column on every line, counted as a terminal counts.
    starts = {east_asian_columns(line[: line.index("accepted")]) for line in lines}
    assert len(starts) == 1, lines


def test_the_lineage_page_and_drawings_escape_bidirectional_controls_in_labels(tmp_path):
    objective = "evil\u202etxt.exe \u2066hidden\u2069"
    with quillmar.Writer(tmp_path / "log", RULES) as w:
        w.request("user", objective)
        receipt = tmp_path / "r.json"
        receipt.write_bytes(w.receipt())
    page = run("graph", receipt, "--format", "html")
    assert page.returncode == 0, page.stderr
    html = page.stdout.decode()
    labels = [line for line in html.split("<text class=\"says\"")[1:]]
    assert labels and all("\u202e" not in label.split("</text>")[0] for label in labels)
    assert any("evil\\u202etxt.exe \\u2066hidden\\u2069" in label.split("</text>")[0] for label in labels)
    for fmt in ("dot", "mermaid"):
        drawing = run("graph", receipt, "--format", fmt)
        assert drawing.returncode == 0, drawing.stderr
        text = drawing.stdout.decode()
        assert "\u202e" not in text and "\u2066" not in text, fmt
        assert "\\u202e" in text, fmt
    # `show` escapes the same characters the same way.
    shown = run("show", receipt).stdout.decode()
    assert "\u202e" not in shown and "evil\\u202etxt.exe" in shown
