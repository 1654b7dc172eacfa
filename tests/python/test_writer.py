"""The Writer: construction and its messages, the directory lock within and across processes, the
thread binding and the re-entrancy refusal, the interpreter lock released during commits, the
recording methods' argument conversion, and the Commit values they return."""

import gc
import inspect
import json
import os
import pathlib
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import quillmar
from writer_support import AUTHORS, RULES, TREE, ZERO_ID, rules_json

LOCKED = "cannot open log: log is already locked by another writer"
UNSENDABLE = "quillmar::Writer is unsendable, but sent to another thread"
SEED_HEX = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"


@pytest.fixture
def log_dir(tmp_path):
    return str(tmp_path / "log")


@pytest.fixture
def writer(log_dir):
    return quillmar.Writer(log_dir, RULES)


# ---- construction -------------------------------------------------------------------------------


def test_new_directory_is_created_with_lock_and_empty_log(log_dir):
    w = quillmar.Writer(log_dir, RULES)
    assert sorted(p.name for p in pathlib.Path(log_dir).iterdir() if not p.name.startswith(".intent")) == [
        ".lock", "records.log"]
    assert pathlib.Path(log_dir, "records.log").stat().st_size == 0
    assert w.head == ZERO_ID
    assert w.records == []
    assert len(w) == 0
    assert repr(w) == "Writer(records=0)"


def test_class_docstring_and_constructor_signature():
    assert str(inspect.signature(quillmar.Writer)) == "(log_dir, rules, signers=None, *, max_log_bytes=67108864, shared=False)"
    doc = quillmar.Writer.__doc__
    assert doc.startswith("Records evolution to a persistent, single-writer log. A thin wrapper over\n")
    assert "\nConcurrency: the log is deliberately single-writer. Generate\n" in doc
    assert "SPEC" not in doc and "RFC" not in doc


@pytest.mark.parametrize(
    "rules, message",
    [
        pytest.param("", r"^invalid rules JSON: .+", id="empty-text"),
        pytest.param("{", r"^invalid rules JSON: .+", id="truncated"),
        pytest.param("{}", r"^invalid rules JSON: .+", id="missing-fields"),
        pytest.param(RULES[:-1] + ',"extra":1}', r"^invalid rules JSON: .+", id="unknown-field"),
    ],
)
def test_rules_that_do_not_parse(log_dir, rules, message):
    with pytest.raises(ValueError, match=message):
        quillmar.Writer(log_dir, rules)
    assert not os.path.exists(log_dir)


@pytest.mark.parametrize(
    "signers, message",
    [
        pytest.param({"agent": SEED_HEX.upper()}, 'signer for "agent": expected 64 hex characters or 32 bytes',
                     id="upper-case-hex"),
        pytest.param({"agent": SEED_HEX[:-2]}, 'signer for "agent": expected 64 hex characters or 32 bytes',
                     id="62-hex"),
        pytest.param({"agent": "zz" + SEED_HEX[2:]}, 'signer for "agent": expected 64 hex characters or 32 bytes',
                     id="not-hex"),
        pytest.param({"agent": bytes(31)}, 'signer for "agent": expected exactly 32 bytes', id="31-bytes"),
        pytest.param({"agent": bytes(33)}, 'signer for "agent": expected exactly 32 bytes', id="33-bytes"),
        pytest.param({"agent": 5}, 'signer for "agent": expected a hex string or bytes', id="int"),
        pytest.param({"agent": bytearray(32)}, 'signer for "agent": expected a hex string or bytes', id="bytearray"),
        pytest.param({"stranger": SEED_HEX}, "signer \"stranger\" is not registered in the rules' author_roles",
                     id="unregistered"),
        pytest.param({'q"uote': SEED_HEX}, "signer \"q\\\"uote\" is not registered in the rules' author_roles",
                     id="quoted-actor"),
        # Checked in ascending order of actor id, whatever order the dict holds them in.
        pytest.param({"zed": SEED_HEX, "agent": 5}, 'signer for "agent": expected a hex string or bytes',
                     id="first-actor-decides"),
    ],
)
def test_signer_refusals_come_before_the_directory_is_touched(log_dir, signers, message):
    with pytest.raises(ValueError) as excinfo:
        quillmar.Writer(log_dir, RULES, signers)
    assert str(excinfo.value) == message
    assert not os.path.exists(log_dir)


@pytest.mark.parametrize(
    "key",
    [
        pytest.param(SEED_HEX, id="hex"),
        pytest.param(f"  {SEED_HEX}\n", id="hex-with-whitespace"),
        pytest.param(bytes.fromhex(SEED_HEX), id="bytes"),
    ],
)
def test_signer_key_forms_accepted(log_dir, key):
    assert len(quillmar.Writer(log_dir, RULES, {"agent": key})) == 0


@pytest.mark.parametrize(
    "args, kwargs",
    [
        # A path is a str, bytes or os.PathLike (test_python_conveniences.py): nothing else.
        pytest.param((5, RULES), {}, id="log_dir-int"),
        pytest.param((["dir"], RULES), {}, id="log_dir-list"),
        pytest.param((bytearray(b"dir"), RULES), {}, id="log_dir-bytearray"),
        pytest.param(("dir", RULES.encode()), {}, id="rules-bytes"),
        pytest.param(("dir", RULES, [("agent", SEED_HEX)]), {}, id="signers-list"),
        pytest.param(("dir",), {}, id="rules-missing"),
        pytest.param(("dir", RULES), {"signer": {}}, id="unknown-keyword"),
        pytest.param(("dir", RULES, None, None), {}, id="too-many"),
    ],
)
def test_constructor_argument_types(tmp_path, monkeypatch, args, kwargs):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(TypeError):
        quillmar.Writer(*args, **kwargs)
    assert not (tmp_path / "dir").exists()


# ---- the directory lock -------------------------------------------------------------------------


def test_second_writer_in_process_is_refused_until_the_first_is_collected(log_dir):
    first = quillmar.Writer(log_dir, RULES)
    with pytest.raises(RuntimeError) as excinfo:
        quillmar.Writer(log_dir, RULES)
    assert str(excinfo.value) == LOCKED
    del first
    gc.collect()
    assert len(quillmar.Writer(log_dir, RULES)) == 0


def test_lock_of_a_writer_held_by_a_reference_cycle_goes_with_the_cycle(log_dir):
    holder = {"writer": quillmar.Writer(log_dir, RULES)}
    holder["self"] = holder
    del holder
    gc.collect()
    assert len(quillmar.Writer(log_dir, RULES)) == 0


HOLDER = textwrap.dedent("""
    import sys, quillmar
    w = quillmar.Writer(sys.argv[1], sys.argv[2])
    print("open", flush=True)
    sys.stdin.readline()
""")

OPENER = textwrap.dedent("""
    import sys, quillmar
    try:
        quillmar.Writer(sys.argv[1], sys.argv[2])
    except RuntimeError as e:
        print(e)
    else:
        print("opened")
""")


def test_writer_of_another_process_is_refused_and_released_when_it_exits(log_dir):
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, log_dir, RULES], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "open"
        with pytest.raises(RuntimeError) as excinfo:
            quillmar.Writer(log_dir, RULES)
        assert str(excinfo.value) == LOCKED
    finally:
        holder.communicate("\n", timeout=60)
    assert len(quillmar.Writer(log_dir, RULES)) == 0


def test_another_process_is_refused_while_this_one_holds_the_log(log_dir):
    w = quillmar.Writer(log_dir, RULES)
    run = lambda: subprocess.run([sys.executable, "-c", OPENER, log_dir, RULES], capture_output=True, text=True,
                                 timeout=60).stdout.strip()
    assert run() == LOCKED
    del w
    gc.collect()
    assert run() == "opened"


# ---- thread binding and re-entrancy -------------------------------------------------------------

MEMBERS = {
    "head": lambda w: w.head,
    "records": lambda w: w.records,
    "len": len,
    "repr": repr,
    "request": lambda w: w.request("user", "ship it"),
    "candidate": lambda w: w.candidate("agent", TREE),
    "receipt": lambda w: w.receipt(),
    "frontier": lambda w: w.frontier(),
    "descent": lambda w: w.descent(ZERO_ID),
    "head_hash": lambda w: w.head_hash,
    # The thread is checked before the key is read.
    "checkpoint": lambda w: w.checkpoint("not a key"),
}


def call_in_thread(fn):
    outcome = {}

    def body():
        try:
            outcome["value"] = fn()
        except BaseException as e:  # noqa: BLE001 - handed back to the test
            outcome["error"] = e

    t = threading.Thread(target=body)
    t.start()
    t.join(60)
    return outcome


@pytest.mark.parametrize("member", MEMBERS)
def test_every_member_refuses_another_thread(writer, member):
    outcome = call_in_thread(lambda: MEMBERS[member](writer))
    assert isinstance(outcome.get("error"), RuntimeError), outcome
    assert str(outcome["error"]) == UNSENDABLE
    assert len(writer) == 0  # nothing was committed, and the owner still uses it


def test_writer_made_in_a_thread_belongs_to_that_thread(log_dir):
    made = call_in_thread(lambda: quillmar.Writer(log_dir, RULES))["value"]
    with pytest.raises(RuntimeError) as excinfo:
        made.head
    assert str(excinfo.value) == UNSENDABLE


class Reentering:
    """A sequence whose reading calls back into the Writer, as a careless callback would."""

    def __init__(self, items, callback):
        self.items, self.callback = items, callback

    def __len__(self):
        return len(self.items)

    def __getitem__(self, k):
        self.callback()
        return self.items[k]


@pytest.mark.parametrize(
    "outer, inner, message",
    [
        pytest.param(lambda w, seq: w.candidate("agent", TREE, derives_from=seq), lambda w: w.head,
                     "Already mutably borrowed", id="read-inside-recording"),
        pytest.param(lambda w, seq: w.select("user", "o", seq, none=True), lambda w: w.request("user", "x"),
                     "Already borrowed", id="recording-inside-recording"),
        pytest.param(lambda w, seq: w.receipt(seq), lambda w: w.request("user", "x"),
                     "Already borrowed", id="recording-inside-receipt"),
    ],
)
def test_reentering_call_is_refused_and_the_writer_stays_usable(writer, outer, inner, message):
    with pytest.raises(RuntimeError) as excinfo:
        outer(writer, Reentering([ZERO_ID], lambda: inner(writer)))
    assert str(excinfo.value) == message
    assert len(writer) == 0
    assert writer.request("user", "after").accepted
    assert len(writer) == 2


def test_reading_inside_a_read_is_allowed(writer):
    writer.request("user", "first")
    heads = []
    data = writer.receipt(Reentering([], lambda: heads.append(writer.head)))
    assert data.startswith(b"{")


def test_other_threads_run_while_a_commit_waits_for_the_disk(tmp_path):
    # With a switch interval far longer than the test, the interpreter lock changes hands only where
    # the holder gives it up: the ticker can count only while the commits release it.
    w = quillmar.Writer(str(tmp_path / "log"), RULES)
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.0001)

    previous = sys.getswitchinterval()
    t = threading.Thread(target=ticker)
    t.start()
    time.sleep(0.05)
    sys.setswitchinterval(1000)
    try:
        before = len(ticks)
        for k in range(10):
            w.request("user", f"objective {k}")
        during = len(ticks) - before
    finally:
        sys.setswitchinterval(previous)
        stop.set()
        t.join(60)
    assert during >= 10, during


# ---- recording: signatures and argument conversion ----------------------------------------------

METHOD_SIGNATURES = {
    "request": "(author, objective)",
    "requirement": "(author, request, key, description, *, required=True, expected_evidence=None, provenance=None)",
    "candidate": "(author, git_tree, *, git_commit=None, algo='sha1', note=None, continues=None, parent=None, "
                 "derives_from=None, upgrades=None, manifest=None, artifacts=None)",
    "evaluate": "(author, candidate, criterion, *, passed=False, failed=False, score=None, scale=None, "
                "procedure=None, uses=None, blocked=False, insufficient=False, stale=False, not_run=False, "
                "evaluator=None, evaluator_version=None, procedure_hash=None, input_hash=None, basis=None, "
                "requirements=None, artifacts=None, attested=False)",
    "select": "(author, objective, consider, *, choose=None, uses_eval=None, none=False, replaces=None, "
              "rationale=None)",
    "retract": "(author, target, reason)",
    "receipt": "(profiles=None)",
    "descent": "(id)",
    "descendants": "(id)",
    "siblings": "(id)",
    "frontier": "()",
    "standing": "(id)",
    "evidence": "(id)",
    "selected": "(objective)",
    "checkpoint": "(key, origin=None)",
}

FIRST_LINES = {
    "request": "Record a Request: what a person asked for (spec 0.4 surfaces bind",
    "requirement": "Record a Requirement under a request (spec 0.4): an addressable",
    "candidate": "Record a Candidate (a proposed source state). Basis is chosen by exactly",
    "evaluate": "Record an Evaluation of a candidate. Exactly one outcome: `passed`,",
    "select": "Record a Selection over candidates, or a reaffirmation. Exactly one of",
    "retract": "Retract a committed record: assert its content is wrong. The target",
    "receipt": "Export the log as a portable receipt (canonical JSON bytes). Feed it to",
    "descent": "q1 `descent(id)`: the line of descent from a candidate back to its",
    "descendants": "q2 `descendants(id)`: every candidate whose descent passes through",
    "siblings": "q3 `siblings(id)`: the candidate's generation (same anchor Selection,",
    "frontier": "q4 `frontier()`: candidates no accepted Selection considered, and",
    "standing": "q5 `standing(id)`: the record's standing, taint, and retraction",
    "evidence": "q6 `evidence(id)`: what the record rests on. For a Selection, its own",
    "selected": "q7 `selected(objective)`: the accepted Selected selections whose",
    "checkpoint": "Sign a checkpoint of the log as it stands and return the note as a str:",
}


@pytest.mark.parametrize("name", METHOD_SIGNATURES)
def test_method_signature_and_first_docstring_line(writer, name):
    method = getattr(writer, name)
    assert str(inspect.signature(method)) == METHOD_SIGNATURES[name]
    assert method.__doc__.split("\n")[0] == FIRST_LINES[name]


@pytest.mark.parametrize(
    "name, doc",
    [("head", "The current head id, lowercase hex (all-zero for an empty log)."),
     ("records", "The committed records in order (subjects and verdicts).")],
)
def test_properties_are_read_only(writer, name, doc):
    assert quillmar.Writer.__dict__[name].__doc__ == doc
    with pytest.raises(AttributeError):
        setattr(writer, name, "x")


@pytest.mark.parametrize(
    "call, error",
    [
        pytest.param(lambda w: w.request(1, "o"), TypeError, id="author-int"),
        pytest.param(lambda w: w.request("user", b"o"), TypeError, id="objective-bytes"),
        pytest.param(lambda w: w.request("user"), TypeError, id="missing-argument"),
        pytest.param(lambda w: w.request("user", "o", "extra"), TypeError, id="too-many"),
        pytest.param(lambda w: w.requirement("user", ZERO_ID, "k", "d", True), TypeError,
                     id="keyword-only-given-positionally"),
        pytest.param(lambda w: w.requirement("user", ZERO_ID, "k", "d", required=None), TypeError,
                     id="flag-none"),
        pytest.param(lambda w: w.requirement("user", ZERO_ID, "k", "d", required=1), TypeError, id="flag-int"),
        pytest.param(lambda w: w.candidate("agent", TREE, algo=None), TypeError, id="algo-none"),
        pytest.param(lambda w: w.candidate("agent", TREE, derives_from=ZERO_ID), TypeError,
                     id="derives_from-bare-str"),
        pytest.param(lambda w: w.candidate("agent", TREE, derives_from=[ZERO_ID, 5]), TypeError,
                     id="derives_from-int-item"),
        pytest.param(lambda w: w.candidate("agent", TREE, artifacts="sha256-bytes:" + "0" * 64), TypeError,
                     id="artifacts-bare-str"),
        pytest.param(lambda w: w.candidate("agent", TREE, artifacts=b"x"), TypeError, id="artifacts-bytes"),
        pytest.param(lambda w: w.candidate("agent", TREE, artifacts={"scheme": "a", "digest": "b"}), TypeError,
                     id="artifacts-dict"),
        pytest.param(lambda w: w.candidate("agent", TREE, artifacts=5), TypeError, id="artifacts-int"),
        pytest.param(lambda w: w.candidate("agent", TREE, artifacts=[{"scheme": 5, "digest": "b"}]), TypeError,
                     id="artifact-dict-value-int"),
        pytest.param(lambda w: w.candidate("agent", TREE, manifest=5), TypeError, id="manifest-int"),
        pytest.param(lambda w: w.candidate("agent", TREE, manifest=[str(TREE)]), TypeError, id="manifest-list"),
        pytest.param(lambda w: w.evaluate("evaluator", ZERO_ID, "c", score=1.5, scale=1), TypeError,
                     id="score-float"),
        pytest.param(lambda w: w.evaluate("evaluator", ZERO_ID, "c", score=True, scale=1), TypeError,
                     id="score-bool"),
        pytest.param(lambda w: w.evaluate("evaluator", ZERO_ID, "c", score=2**63, scale=1), OverflowError,
                     id="score-too-large"),
        pytest.param(lambda w: w.evaluate("evaluator", ZERO_ID, "c", score=-2**63 - 1, scale=1), OverflowError,
                     id="score-too-small"),
        pytest.param(lambda w: w.evaluate("evaluator", ZERO_ID, "c", score=1, scale=256), OverflowError,
                     id="scale-256"),
        pytest.param(lambda w: w.evaluate("evaluator", ZERO_ID, "c", score=1, scale=-1), OverflowError,
                     id="scale-negative"),
        pytest.param(lambda w: w.evaluate("evaluator", ZERO_ID, "c", passed="yes"), TypeError, id="passed-str"),
        pytest.param(lambda w: w.select("user", "o", ZERO_ID, none=True), TypeError, id="consider-bare-str"),
        pytest.param(lambda w: w.select("user", "o", None, none=True), TypeError, id="consider-none"),
        pytest.param(lambda w: w.select("user", "o", [ZERO_ID], none=None), TypeError, id="none-none"),
        pytest.param(lambda w: w.retract("user", ZERO_ID, None), TypeError, id="reason-none"),
        pytest.param(lambda w: w.receipt("quillmar-core-v1"), TypeError, id="profiles-bare-str"),
        pytest.param(lambda w: w.descent(5), TypeError, id="query-id-int"),
        pytest.param(lambda w: w.frontier(ZERO_ID), TypeError, id="frontier-takes-nothing"),
    ],
)
def test_argument_types_are_checked_before_anything_is_written(writer, call, error):
    with pytest.raises(error):
        call(writer)
    assert len(writer) == 0


# ---- Commit -------------------------------------------------------------------------------------


def test_accepted_commit(writer):
    c = writer.request("user", "make the tests pass")
    assert (c.accepted, c.result, c.reason) == (True, "accept", None)
    assert len(writer) == 2
    subject, verdict = writer.records
    assert c.id == subject.id and subject.kind == "Request" and subject.time == 1
    assert verdict.kind == "Verdict" and verdict.time == 2
    assert verdict.refs == [{"type": "Cause", "target": c.id}]
    assert writer.head == verdict.id
    assert repr(c) == f"Commit(id={c.id[:12]}..., accepted=True, reason=None)"
    assert repr(writer) == "Writer(records=2)"


def test_rejected_commit_is_an_outcome_not_an_exception(writer):
    c = writer.request("agent", "a provider may not request")
    assert (c.accepted, c.result) == (False, "reject")
    assert isinstance(c.reason, str) and c.reason
    assert repr(c) == f'Commit(id={c.id[:12]}..., accepted=False, reason=Some("{c.reason}"))'
    assert len(writer) == 2
    assert json.loads(writer.records[1].payload_json) == {"reason": c.reason, "result": "Reject"}


def test_builder_refusal_raises_value_error_and_writes_nothing(writer):
    with pytest.raises(ValueError) as excinfo:
        writer.request("nobody", "x")
    assert str(excinfo.value) == "author \"nobody\" is not registered in the rules' author_roles"
    upper = ("ab" * 32).upper()
    with pytest.raises(ValueError) as excinfo:
        writer.retract("user", upper, "x")
    assert str(excinfo.value) == f'invalid record id "{upper}"'
    assert len(writer) == 0


def test_commit_class(writer):
    c = writer.request("user", "x")
    assert type(c) is quillmar.Commit and quillmar.Commit.__module__ == "quillmar"
    with pytest.raises(TypeError, match=r"^cannot create 'quillmar\.Commit' instances$"):
        quillmar.Commit()
    for name in ("id", "accepted", "result", "reason"):
        with pytest.raises(AttributeError):
            setattr(c, name, None)
    with pytest.raises(TypeError):
        type("Derived", (quillmar.Commit,), {})
    lines = quillmar.Commit.__doc__.split("\n")
    assert lines == [
        "The outcome of committing one record. The record is durably appended and",
        "immediately judged by replay. A *rejected* record is still committed - it",
        "is durable evidence that a proposal was refused - so `accepted` is `False`",
        "and `reason` carries the verifier's reason code; the writer does not raise.",
    ]


def test_commit_outlives_its_writer(log_dir):
    w = quillmar.Writer(log_dir, RULES)
    c = w.request("user", "x")
    del w
    gc.collect()
    assert c.accepted and len(c.id) == 64


def test_reopened_writer_continues_the_log(log_dir):
    w = quillmar.Writer(log_dir, RULES)
    first = w.request("user", "one")
    head = w.head
    del w
    gc.collect()
    w = quillmar.Writer(log_dir, RULES)
    assert len(w) == 2 and w.head == head
    second = w.request("user", "one")  # the same objective again: another time, another id
    assert second.id != first.id
    assert [r.time for r in w.records] == [1, 2, 3, 4]


def test_reopening_under_rules_the_log_does_not_verify_under(log_dir):
    w = quillmar.Writer(log_dir, RULES)
    assert w.request("user", "one").accepted
    del w
    gc.collect()
    stricter = rules_json(authors={k: v for k, v in AUTHORS.items() if k != "user"})
    with pytest.raises(RuntimeError, match=r"^cannot open log: existing log failed replay verification"):
        quillmar.Writer(log_dir, stricter)
    assert len(quillmar.Writer(log_dir, RULES)) == 2  # and the refused open let go of the lock
