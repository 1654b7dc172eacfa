"""What the Writer's recording methods put into the log: one record of each kind through the whole
path (arguments, builder, commit), signatures checked with the `cryptography` package and ids with
`hashlib`, and a log left by a process killed in the middle of its commits, which the next Writer
repairs."""

import gc
import hashlib
import importlib.util
import json
import pathlib
import signal
import subprocess
import sys
import textwrap
import time

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey

import quillmar
from writer_support import RULES, TREE, hex_of, read_frames, rules_json, schema_hex, verdicts_by_subject

DATA = pathlib.Path(__file__).resolve().parent.parent / "data"


def load_crosscheck():
    spec = importlib.util.spec_from_file_location("make_ed25519_crosscheck", DATA / "make_ed25519_crosscheck.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


crosscheck = load_crosscheck()

AGENT_SEED = bytes(range(32))
EVALUATOR_SEED = hashlib.sha256(b"evaluator seed").digest()


def public_hex(seed):
    key = Ed25519PrivateKey.from_private_bytes(seed).public_key()
    return key.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw).hex()


def receipt_records(writer):
    return json.loads(writer.receipt())["records"]


# ---- one run through every recording method -----------------------------------------------------


@pytest.fixture
def run(tmp_path):
    """A small run: request, requirement, root candidate with an artifact and a manifest, an attested
    evaluation by a signing evaluator, a selection, a continuation, a derivation and a retraction."""
    tree = tmp_path / "src"
    tree.mkdir()
    (tree / "main.py").write_text("print('hi')\n")
    # An attested evaluation must come from an evaluator whose key the rules pin.
    rules = rules_json(author_keys={"evaluator": [public_hex(EVALUATOR_SEED)]})
    w = quillmar.Writer(str(tmp_path / "log"), rules, {"agent": AGENT_SEED.hex(), "evaluator": EVALUATOR_SEED})
    c = {}
    c["request"] = w.request("user", "retry flaky fetches")
    c["requirement"] = w.requirement("user", c["request"].id, "tests", "the suite passes",
                                     expected_evidence="pytest log")
    c["root"] = w.candidate("agent", TREE, manifest=str(tree), note="first try",
                            artifacts=["sha256-bytes:" + "ab" * 32 + ":wheel", {"scheme": "git-tree-sha1", "digest": TREE}])
    c["evaluation"] = w.evaluate("evaluator", c["root"].id, "tests", passed=True, evaluator="ci", basis="recomputed",
                                 requirements=[c["requirement"].id, c["requirement"].id], attested=True)
    c["selection"] = w.select("user", "retry flaky fetches", [c["root"].id], choose=[c["root"].id],
                              uses_eval=[c["evaluation"].id], rationale="green")
    c["continuation"] = w.candidate("agent", TREE, continues=c["selection"].id, parent=c["root"].id)
    c["derivation"] = w.candidate("agent", TREE, derives_from=[c["root"].id, c["continuation"].id])
    c["retraction"] = w.retract("evaluator", c["evaluation"].id, "the CI run used a stale cache")
    return w, c


def test_every_method_commits_an_accepted_record(run):
    w, commits = run
    assert {name: c.accepted for name, c in commits.items()} == {name: True for name in commits}
    assert len(w) == 2 * len(commits)
    kinds = [r.kind for r in w.records[::2]]
    assert kinds == ["Request", "Requirement", "Candidate", "Evaluation", "Selection", "Candidate", "Candidate",
                     "Retraction"]
    assert all(r.kind == "Verdict" for r in w.records[1::2])


def test_payloads_and_refs_are_what_the_arguments_say(run):
    w, c = run
    by_id = {r.id: r for r in w.records}
    root = json.loads(by_id[c["root"].id].payload_json)
    assert root["source"]["binding"] == "manifest" and root["source"]["manifest_hash"] is not None
    # Artifacts are stored in canonical order: git-tree-sha1 sorts before sha256-bytes.
    assert [a["scheme"] for a in root["artifacts"]] == ["git-tree-sha1", "sha256-bytes"]
    evaluation = by_id[c["evaluation"].id]
    assert evaluation.schema == schema_hex("quillmar.evaluation.attested.v1")
    # The requirement given twice is used and listed once.
    assert sorted(r["target"] for r in evaluation.refs) == sorted([c["root"].id, c["requirement"].id])
    continuation = by_id[c["continuation"].id]
    assert continuation.refs == [{"type": "Cause", "target": c["selection"].id}]
    derivation = by_id[c["derivation"].id]
    assert derivation.refs == [{"type": "Cause", "target": t} for t in sorted([c["root"].id, c["continuation"].id])]
    selection = by_id[c["selection"].id]
    assert {(r["type"], r["target"]) for r in selection.refs} == {("Require", c["root"].id),
                                                                 ("Use", c["evaluation"].id)}


def test_receipt_verdicts_match_the_commits(run):
    w, c = run
    verdicts = verdicts_by_subject(json.loads(w.receipt()))
    assert verdicts == {commit.id: (commit.accepted, commit.reason) for commit in c.values()}


def test_retraction_taints_what_rests_on_the_target(run):
    w, c = run
    assert w.standing(c["evaluation"].id)["node"]["retracted"] is True
    assert w.standing(c["selection"].id)["node"]["tainted"] is True


# ---- signatures ---------------------------------------------------------------------------------


def test_signatures_verify_with_an_independent_library_and_ids_with_hashlib(run):
    w, _ = run
    keys = {"agent": public_hex(AGENT_SEED), "evaluator": public_hex(EVALUATOR_SEED)}
    signed = 0
    for stored in receipt_records(w):
        # The content form: every field but the id, the author's signature left out when there is none.
        content = {k: v for k, v in stored.items() if k != "id"}
        content["author"] = {k: v for k, v in stored["author"].items() if v is not None}
        assert hex_of(stored["id"]) == hashlib.sha256(crosscheck.canonical(content)).hexdigest()
        author = stored["author"]
        signature = author.get("signature")
        if author["id"] not in keys:
            assert signature is None, author  # a Writer signs with the author's own key only
            continue
        assert signature["key_id"] == keys[author["id"]]
        public = Ed25519PublicKey.from_public_bytes(bytes.fromhex(signature["key_id"]))
        public.verify(bytes(signature["sig"]), crosscheck.signing_form(stored))  # raises if it does not verify
        signed += 1
    assert signed == 5  # root, evaluation, continuation, derivation and retraction; none by the user


def test_signed_flag_on_the_record_views(run):
    w, _ = run
    assert {(r.author_id, r.signed) for r in w.records} == {
        ("user", False), ("agent", True), ("evaluator", True), ("verifier", False)}


def test_attested_evaluation_needs_a_signer_for_its_author(tmp_path):
    w = quillmar.Writer(str(tmp_path / "log"), RULES, {"agent": AGENT_SEED})
    root = w.candidate("agent", TREE)
    with pytest.raises(ValueError) as excinfo:
        w.evaluate("evaluator", root.id, "tests", passed=True, evaluator="ci", basis="declared", attested=True)
    assert str(excinfo.value) == 'attested=True requires a signer for "evaluator": pass signers={...} to Writer'
    assert len(w) == 2


# ---- a process killed in the middle of its commits ----------------------------------------------

COMMITTER = textwrap.dedent("""
    import sys, quillmar
    w = quillmar.Writer(sys.argv[1], sys.argv[2])
    print(len(w), flush=True)
    k = 0
    while True:
        w.request("user", f"objective {k}")
        k += 1
""")


def kill_during_commits(log_dir, delay):
    child = subprocess.Popen([sys.executable, "-c", COMMITTER, log_dir, RULES], stdout=subprocess.PIPE, text=True)
    child.stdout.readline()  # opened (and any repair done)
    time.sleep(delay)
    child.send_signal(signal.SIGKILL)
    child.wait(60)


def unfinished(log_dir):
    """Whether the log on disk holds an unfinished commit: a torn frame, a subject without its
    Verdict, or a leftover commit intent."""
    records, torn = read_frames(log_dir)
    return torn or len(records) % 2 == 1 or (pathlib.Path(log_dir) / ".intent").exists()


def test_next_writer_repairs_a_log_killed_mid_commit(tmp_path):
    log_dir = str(tmp_path / "log")
    seen_unfinished = 0
    for attempt in range(40):
        kill_during_commits(log_dir, 0.05 + 0.013 * (attempt % 7))
        records_before, _ = read_frames(log_dir)
        was_unfinished = unfinished(log_dir)
        seen_unfinished += was_unfinished
        w = quillmar.Writer(log_dir, RULES)
        # Every subject has its Verdict, nothing durable was lost, and the log verifies and exports.
        assert len(w) % 2 == 0
        assert len(w) >= len(records_before) - (len(records_before) % 2)
        verdicts = verdicts_by_subject(json.loads(w.receipt()))
        assert len(verdicts) == len(w) // 2
        assert not unfinished(log_dir)
        assert w.request("user", "after the crash").accepted
        del w
        gc.collect()
        if seen_unfinished >= 3:
            break
    assert seen_unfinished >= 1, "no kill landed inside a commit"
