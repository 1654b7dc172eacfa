"""Anchoring a receipt from the shell: keys, checkpoints, proofs, a witness, and `validate` as a gate
that fails when what the caller requires does not hold, even for a receipt that is clean in itself.

The receipts are made by a Writer: log A, a prefix of it, a fork of it (the same first records, then
others) and a log of other content, so that each tampering a checkpoint must catch validates clean
on its own."""

import base64
import hashlib
import json
import os
import stat

import pytest

import quillmar
from cli_tool import requires_cli, run
from corpus import CORPUS

pytestmark = [requires_cli, pytest.mark.cli]

RULES = quillmar.default_rules({"alice": "user", "agent": "provider"}, admins=["alice"])
INVALID = CORPUS / "evolution__payload_resealed.receipt.json"


def record_requests(w, objectives):
    for objective in objectives:
        assert w.request("alice", objective).accepted


@pytest.fixture(scope="module")
def logs(tmp_path_factory):
    """Receipts of: A after 3 requests (prefix) and after 6 (a), A's fork after 6, another log, a
    tainted log; and A's directory, kept open by its writer."""
    root = tmp_path_factory.mktemp("anchor")
    out = {"root": root}
    a = quillmar.Writer(str(root / "a"), RULES)
    record_requests(a, ["one", "two", "three"])
    out["prefix"] = a.receipt(["quillmar-core-v1"])
    record_requests(a, ["four", "five", "six"])
    out["a"] = a.receipt(["quillmar-core-v1"])
    out["false_claim"] = a.receipt(["quillmar-core-signed-v1"])
    out["writer"] = a  # held open: the log directory is read beside a running writer
    fork = quillmar.Writer(str(root / "fork"), RULES)
    record_requests(fork, ["one", "two", "three", "FOUR", "five", "six"])
    out["fork"] = fork.receipt(["quillmar-core-v1"])
    del fork
    other = quillmar.Writer(str(root / "other"), RULES)
    record_requests(other, ["alpha", "beta", "gamma", "delta", "epsilon", "zeta"])
    out["other"] = other.receipt(["quillmar-core-v1"])
    del other
    tainted = quillmar.Writer(str(root / "tainted"), RULES)
    req = tainted.request("alice", "to be withdrawn")
    assert tainted.retract("alice", req.id, "stated wrongly").accepted
    out["tainted"] = tainted.receipt()
    del tainted
    for name in ("prefix", "a", "false_claim", "fork", "other", "tainted"):
        (root / f"{name}.json").write_bytes(out[name])
    (root / "rules.json").write_text(RULES)
    return out


@pytest.fixture(scope="module")
def keys(logs):
    """Signer key files and verifier key texts for the log and two witnesses."""
    root = logs["root"]
    out = {}
    for name in ("log.example", "w1.example", "w2.example"):
        path = root / f"{name}.key"
        made = run("key", "generate", name, "-o", path)
        assert made.returncode == 0, made.stderr
        out[name] = (path, made.stdout.decode().strip())
    return out


def ids_of(data):
    return [r.id for r in quillmar.read(data).records]


def tree_root(ids):
    """The root as the tree is defined, computed with hashlib."""
    def mth(leaves):
        if len(leaves) == 1:
            return hashlib.sha256(b"\x00" + bytes.fromhex(leaves[0])).digest()
        k = 1 << ((len(leaves) - 1).bit_length() - 1)
        return hashlib.sha256(b"\x01" + mth(leaves[:k]) + mth(leaves[k:])).digest()
    return mth(ids) if ids else hashlib.sha256(b"").digest()


def checkpoint(logs, keys, name="a", *extra):
    path, _ = keys["log.example"]
    done = run("checkpoint", logs["root"] / f"{name}.json", "--key", path, *extra)
    assert done.returncode == 0, done.stderr
    note = logs["root"] / f"{name}.{len(extra)}.note"
    note.write_bytes(done.stdout)
    return note


# ---- keys -------------------------------------------------------------------------------------------


def test_key_files_are_private_never_overwritten_and_give_their_verifier(logs, keys, tmp_path):
    path, verifier = keys["log.example"]
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    secret = path.read_bytes()
    assert secret.startswith(b"PRIVATE+KEY+log.example+") and secret.endswith(b"\n")
    assert verifier.startswith("log.example+")
    again = run("key", "verifier", path)
    assert (again.returncode, again.stdout.decode().strip()) == (0, verifier)

    overwrite = run("key", "generate", "log.example", "-o", path)
    assert overwrite.returncode == 2
    assert b"never overwritten" in overwrite.stderr
    assert path.read_bytes() == secret

    for name in ("two words", "a+b", ""):
        refused = run("key", "generate", name, "-o", tmp_path / "k")
        assert refused.returncode == 1, name
        assert not (tmp_path / "k").exists()

    # A key file that is not a key is refused without repeating what it holds.
    garbage = tmp_path / "garbage.key"
    garbage.write_text("PRIVATE+KEY+x+00000000+c2VjcmV0IHNlY3JldA==\n")
    refused = run("key", "verifier", garbage)
    assert refused.returncode == 1
    assert b"c2VjcmV0" not in refused.stderr


# ---- checkpoints and the gate ---------------------------------------------------------------------------


def test_checkpoint_is_the_signed_tree_head_of_the_receipt(logs, keys):
    note = checkpoint(logs, keys).read_text()
    text, sigs = note.split("\n\n")
    origin, size, root = text.split("\n")[:3]
    ids = ids_of(logs["a"])
    assert (origin, int(size)) == ("log.example", len(ids))
    assert base64.b64decode(root) == tree_root(ids)
    assert sigs.startswith("\u2014 log.example ")
    # The log directory, read beside its open writer, gives the same note (signing is deterministic).
    from_dir = run("checkpoint", logs["root"] / "a", "--rules", logs["root"] / "rules.json",
                   "--key", keys["log.example"][0])
    assert from_dir.returncode == 0, from_dir.stderr
    assert from_dir.stdout.decode() == note
    named = checkpoint(logs, keys, "a", "--origin", "example.com/agent-log").read_text()
    assert named.startswith("example.com/agent-log\n")


@pytest.mark.parametrize("source, status, words", [
    (INVALID, 1, b"does not validate"),
    ("{missing}", 2, b"missing"),
    ("{root}/a", 2, b"rules"),  # a directory without --rules is read as a receipt file
])
def test_checkpoint_refuses_what_does_not_validate(logs, keys, source, status, words):
    source = str(source).format(root=logs["root"], missing=logs["root"] / "missing.json")
    done = run("checkpoint", source, "--key", keys["log.example"][0])
    assert done.returncode == status
    assert done.stdout == b""
    assert done.stderr.startswith(b"quillmar: ")


def forge(note_path, old, new):
    text = note_path.read_text()
    assert old in text
    forged = note_path.with_suffix(".forged")
    forged.write_text(text.replace(old, new, 1))
    return forged


def test_validate_against_a_checkpoint(logs, keys, tmp_path):
    root = logs["root"]
    _, log_key = keys["log.example"]
    note = checkpoint(logs, keys)
    prefix_note = checkpoint(logs, keys, "prefix")
    other_key = keys["w1.example"][1]
    size = str(len(ids_of(logs["a"])))
    forged_size = forge(note, f"\n{size}\n", f"\n{int(size) - 2}\n")
    root_line = note.read_text().split("\n")[2]
    forged_root = forge(note, root_line, base64.b64encode(bytes(32)).decode())
    other_origin = checkpoint(logs, keys, "a", "--origin", "elsewhere.example")
    cases = [
        # (receipt, note, verifier key, extra arguments, exit status, words of the unmet requirement)
        ("a", note, log_key, [], 0, None),
        ("a", prefix_note, log_key, [], 0, None),        # a longer receipt extends the checkpoint
        ("prefix", note, log_key, [], 4, "fewer than the checkpoint's"),
        ("fork", note, log_key, [], 4, "do not have the checkpoint's root"),
        ("other", note, log_key, [], 4, "do not have the checkpoint's root"),
        ("a", forged_size, log_key, [], 4, "does not verify"),
        ("a", forged_root, log_key, [], 4, "does not verify"),
        ("a", other_origin, log_key, [], 4, "for origin elsewhere.example, not log.example"),
        ("a", other_origin, log_key, ["--origin", "elsewhere.example"], 0, None),
        ("a", note, other_key, [], 4, "not signed by the log key w1.example"),
        ("a", note, other_key, ["--origin", "log.example"], 4, "not signed by the log key w1.example"),
        ("a", note, log_key, ["--witness-key", other_key, "--witnesses", "1"], 4, "0 of the 1 witness"),
    ]
    for name, note_path, key, extra, status, words in cases:
        done = run("validate", root / f"{name}.json", "--checkpoint", note_path, "--log-key", key, *extra, "--json")
        assert done.returncode == status, (name, note_path.name, extra, done.stderr)
        got = json.loads(done.stdout)
        assert got["status"] == "clean"
        assert got["requirements_met"] is (words is None)
        if words:
            assert len(got["unmet"]) == 1 and words in got["unmet"][0], got["unmet"]
        assert got["file"] == str(root / f"{name}.json")


def test_the_gate_exit_statuses(logs, tmp_path):
    root = logs["root"]
    report = quillmar.validate(logs["a"])
    rules_hash, head = report.rules_hash, report.head_hash
    wrong = "0" * 64
    a, prefix, tainted, claim = (str(root / f"{n}.json") for n in ("a", "prefix", "tainted", "false_claim"))
    cases = [
        # (arguments, exit status)
        ([a], 0),
        ([tainted], 1),
        ([a, "--require-profile", "quillmar-core-signed-v1"], 4),     # asked for and not met
        ([claim], 4),                                                 # claimed and not met: a false claim
        ([a, "--require-profile", "no-such-profile"], 4),
        ([tainted, "--require-profile", "delivery-receipt-v1"], 4),
        ([str(INVALID), "--require-profile", "quillmar-core-signed-v1"], 2),
        ([a, "--rules-hash", rules_hash, "--head", head], 0),
        ([a, "--rules-hash", wrong], 4),
        ([a, "--head", wrong], 4),
        ([prefix, "--head", head], 4),                                # dropping the last records
        ([a, claim], 4),
        ([tainted, claim, a], 4),
        ([claim, str(INVALID)], 2),
        ([claim, str(root / "missing.json")], 3),
        ([a, "--head", "ABC"], 3),
        ([a, "--log-key", "x"], 3),                                   # trust options go with --checkpoint
        ([a, "--checkpoint", str(root / "missing.note"), "--log-key", "x"], 3),
    ]
    for args, status in cases:
        done = run("validate", *args)
        assert done.returncode == status, (args, done.stderr.decode())
        if status == 4:
            assert b"unmet requirements (" in done.stdout


# ---- proofs -----------------------------------------------------------------------------------------


def test_every_inclusion_and_consistency_proof_verifies_against_checkpoints(logs, keys, tmp_path):
    root = logs["root"]
    receipt = root / "a.json"
    _, log_key = keys["log.example"]
    ids = ids_of(logs["a"])
    note = checkpoint(logs, keys)
    prefix_note = checkpoint(logs, keys, "prefix")
    for index, record_id in enumerate(ids):
        proof = run("prove", "inclusion", receipt, record_id)
        assert proof.returncode == 0, proof.stderr
        assert json.loads(proof.stdout)["index"] == index
        (tmp_path / "p.json").write_bytes(proof.stdout)
        done = run("verify", "inclusion", tmp_path / "p.json", "--checkpoint", note, "--log-key", log_key)
        assert done.returncode == 0, done.stderr
        # The same proof against the checkpoint of another size is refused.
        done = run("verify", "inclusion", tmp_path / "p.json", "--checkpoint", prefix_note, "--log-key", log_key)
        assert done.returncode == 1
    small = len(ids_of(logs["prefix"]))
    proof = run("prove", "consistency", receipt, "--from", small)
    (tmp_path / "c.json").write_bytes(proof.stdout)
    assert json.loads(proof.stdout)["to"] == len(ids)
    ok = run("verify", "consistency", tmp_path / "c.json", "--old", prefix_note, "--new", note, "--log-key", log_key)
    assert ok.returncode == 0, ok.stderr
    swapped = run("verify", "consistency", tmp_path / "c.json", "--old", note, "--new", prefix_note,
                  "--log-key", log_key)
    assert swapped.returncode == 1
    # A fork's checkpoint of the same size is not proven consistent by the genuine proof.
    fork_note = checkpoint(logs, keys, "fork")
    forked = run("verify", "consistency", tmp_path / "c.json", "--old", prefix_note, "--new", fork_note,
                 "--log-key", log_key)
    assert forked.returncode == 1
    assert b"consistency not proven" in forked.stderr


@pytest.mark.parametrize("proof", [
    "",
    "[]",
    "{}",
    '{"index":0,"size":1,"leaf":"00","hashes":[]}',
    '{"index":-1,"size":1,"leaf":"%s","hashes":[]}' % ("0" * 64),
    '{"index":0,"size":1,"leaf":"%s","hashes":["AAAA"]}' % ("0" * 64),
    '{"index":0,"size":1,"leaf":"%s","hashes":[1]}' % ("0" * 64),
    '{"index":0,"size":1,"leaf":"%s","hashes":[],"extra":1}' % ("0" * 64),
    '{"index":0,"size":1,"leaf":"%s","hashes":[%s]}' % ("0" * 64, ",".join(['"%s"' % ("A" * 43 + "=")] * 65)),
    '{"index":5,"size":5,"leaf":"%s","hashes":[]}' % ("0" * 64),
    '{"index":18446744073709551615,"size":18446744073709551615,"leaf":"%s","hashes":[]}' % ("0" * 64),
])
def test_malformed_inclusion_proofs_are_refused_with_a_message(logs, keys, tmp_path, proof):
    (tmp_path / "p.json").write_text(proof)
    note = checkpoint(logs, keys)
    done = run("verify", "inclusion", tmp_path / "p.json", "--checkpoint", note, "--log-key", keys["log.example"][1])
    assert done.returncode == 1
    assert done.stderr.startswith(b"quillmar: ") and done.stderr.endswith(b"\n")


@pytest.mark.parametrize("note", [
    "",
    "log.example\n6\n",
    "log.example\n6\nAAAA\n\n\u2014 log.example AAAA\n",
    "log.example\n6\nroot\n\n- log.example QUFBQUFBQUFBQQ==\n",
    "\x1b[2Jlog.example\n6\n\n\u2014 log.example QUFBQUFBQUFBQQ==\n",
])
def test_malformed_notes_are_refused_with_a_message(logs, keys, tmp_path, note):
    (tmp_path / "n.note").write_text(note)
    done = run("validate", logs["root"] / "a.json", "--checkpoint", tmp_path / "n.note",
               "--log-key", keys["log.example"][1])
    assert done.returncode == 4
    assert b"checkpoint" in done.stdout and b"\x1b" not in done.stdout


# ---- the witness --------------------------------------------------------------------------------------


def test_witness_cosigns_one_history_and_refuses_split_views(logs, keys, tmp_path):
    root = logs["root"]
    w_key, w_verifier = keys["w1.example"]
    _, log_key = keys["log.example"]
    state = tmp_path / "state"
    prefix_note, note, fork_note = (checkpoint(logs, keys, n) for n in ("prefix", "a", "fork"))
    small = len(ids_of(logs["prefix"]))
    proof = tmp_path / "c.json"
    proof.write_bytes(run("prove", "consistency", root / "a.json", "--from", small).stdout)
    fork_proof = tmp_path / "fork.json"
    fork_proof.write_bytes(run("prove", "consistency", root / "fork.json", "--from", small).stdout)

    def cosign(note_path, *extra):
        return run("witness", "cosign", note_path, "--key", w_key, "--log-key", log_key, "--state", state, *extra)

    first = cosign(prefix_note)
    assert first.returncode == 0, first.stderr
    assert first.stdout.decode().count("\n\u2014 ") == 2
    assert cosign(note).returncode == 1                       # no proof from the size held
    assert cosign(note, "--proof", proof).returncode == 0
    cosigned = tmp_path / "cosigned.note"
    cosigned.write_bytes(cosign(note, "--proof", proof).stdout)
    # Now a fork of the same size, even with a proof from its own history, is a split view.
    split = cosign(fork_note, "--proof", fork_proof)
    assert split.returncode == 1
    assert b"split view" in split.stderr
    assert cosign(prefix_note).returncode == 1                # going back is refused too

    # The cosigned note meets a requirement of one witness; the log's own note does not.
    gate = ["--log-key", log_key, "--witness-key", w_verifier, "--witness-key", keys["w2.example"][1],
            "--witnesses", "1"]
    assert run("validate", root / "a.json", "--checkpoint", cosigned, *gate).returncode == 0
    assert run("validate", root / "a.json", "--checkpoint", note, *gate).returncode == 4
    two = [*gate[:-1], "2"]
    assert run("validate", root / "a.json", "--checkpoint", cosigned, *two).returncode == 4


def test_a_trusted_witness_alone_or_counted_twice_never_meets_the_gate(logs, keys, tmp_path):
    """A note the log never signed, cosigned by a trusted witness, is refused by `verify` and
    `validate`; a witness key given twice counts once."""
    root = logs["root"]
    _, log_key = keys["log.example"]
    w_key, w_verifier = keys["w1.example"]
    note = checkpoint(logs, keys)
    text = note.read_bytes().decode().rpartition("\n\n")[0] + "\n"
    state = tmp_path / "state"
    cosigned = run("witness", "cosign", note, "--key", w_key, "--log-key", log_key, "--state", state)
    assert cosigned.returncode == 0, cosigned.stderr
    cosigned_note = tmp_path / "cosigned.note"
    cosigned_note.write_bytes(cosigned.stdout)
    witness_line = cosigned.stdout.decode().rstrip("\n").rpartition("\n")[2]
    assert witness_line.startswith("\u2014 w1.example ")
    witness_only = tmp_path / "witness-only.note"
    witness_only.write_text(text + "\n" + witness_line + "\n")
    proof = tmp_path / "p.json"
    proof.write_bytes(run("prove", "inclusion", root / "a.json", ids_of(logs["a"])[0]).stdout)

    trust = ["--log-key", log_key, "--witness-key", w_verifier]
    forged = run("verify", "inclusion", proof, "--checkpoint", witness_only, *trust)
    assert forged.returncode == 1
    assert b"not signed by the log key log.example" in forged.stderr
    for k in ("0", "1"):
        gate = run("validate", root / "a.json", "--checkpoint", witness_only, *trust, "--witnesses", k)
        assert gate.returncode == 4, gate.stdout
        assert b"not signed by the log key log.example" in gate.stdout
    twice = [*trust, "--witness-key", w_verifier]
    assert run("validate", root / "a.json", "--checkpoint", cosigned_note, *twice, "--witnesses", "1").returncode == 0
    counted = run("validate", root / "a.json", "--checkpoint", cosigned_note, *twice, "--witnesses", "2")
    assert counted.returncode == 4
    assert b"1 of the 2 witness cosignatures required" in counted.stdout


def test_a_proof_of_more_than_64_hashes_is_refused_for_its_length(logs, keys, tmp_path):
    """The refusal names the bound: a longer proof must not be taken in and fail later for
    another reason, which the exit status alone would not show."""
    _, log_key = keys["log.example"]
    note = checkpoint(logs, keys)
    prefix_note = checkpoint(logs, keys, "prefix")
    hashes = ",".join(['"%s"' % ("A" * 43 + "=")] * 65)
    inclusion = tmp_path / "i.json"
    inclusion.write_text('{"index":0,"size":12,"leaf":"%s","hashes":[%s]}' % (ids_of(logs["a"])[0], hashes))
    consistency = tmp_path / "c.json"
    consistency.write_text('{"from":6,"to":12,"hashes":[%s]}' % hashes)
    runs = {
        "verify inclusion": run("verify", "inclusion", inclusion, "--checkpoint", note, "--log-key", log_key),
        "verify consistency": run("verify", "consistency", consistency, "--old", prefix_note, "--new", note,
                                  "--log-key", log_key),
        "witness cosign": run("witness", "cosign", note, "--key", keys["w1.example"][0], "--log-key", log_key,
                              "--state", tmp_path / "state", "--proof", consistency),
    }
    got = {name: (done.returncode, b"has more than 64 hashes" in done.stderr) for name, done in runs.items()}
    assert got == {name: (1, True) for name in runs}


def test_a_witness_key_of_type_4_signs_timestamped_cosignatures(logs, keys, tmp_path):
    """`key generate --witness` makes a key of type 0x04; `witness cosign` with it adds a 76-byte
    cosignature over "cosignature/v1", the time and the checkpoint (checked here with
    `cryptography`), which `validate --witness-key` counts; the key signs no checkpoint."""
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

    root = logs["root"]
    _, log_key = keys["log.example"]
    made = run("key", "generate", "w4.example", "-o", tmp_path / "w4.key", "--witness")
    assert made.returncode == 0, made.stderr
    verifier = made.stdout.decode().strip()
    name, key_hash, key_b64 = verifier.split("+", 2)
    key_bytes = base64.b64decode(key_b64)
    assert key_bytes[0] == 0x04 and len(key_bytes) == 33
    assert key_hash == hashlib.sha256(b"w4.example\n\x04" + key_bytes[1:]).digest()[:4].hex()
    assert run("key", "verifier", tmp_path / "w4.key").stdout.decode().strip() == verifier

    note = checkpoint(logs, keys)
    before = int(__import__("time").time())
    done = run("witness", "cosign", note, "--key", tmp_path / "w4.key", "--log-key", log_key,
               "--state", tmp_path / "state")
    assert done.returncode == 0, done.stderr
    text = note.read_text().rpartition("\n\n")[0] + "\n"
    line = done.stdout.decode().rstrip("\n").rpartition("\n")[2]
    assert line.startswith("\u2014 w4.example ")
    raw = base64.b64decode(line.split()[-1])
    assert len(raw) == 76 and raw[:4].hex() == key_hash
    when = int.from_bytes(raw[4:12], "big")
    assert before - 1 <= when <= before + 60
    message = f"cosignature/v1\ntime {when}\n{text}".encode()
    Ed25519PublicKey.from_public_bytes(key_bytes[1:]).verify(raw[12:], message)

    cosigned = tmp_path / "cosigned.note"
    cosigned.write_bytes(done.stdout)
    gate = ["--log-key", log_key, "--witness-key", verifier, "--witnesses", "1"]
    assert run("validate", root / "a.json", "--checkpoint", cosigned, *gate).returncode == 0
    assert run("validate", root / "a.json", "--checkpoint", note, *gate).returncode == 4
    refused = run("checkpoint", root / "a.json", "--key", tmp_path / "w4.key")
    assert refused.returncode == 1
    assert b"cosignature key" in refused.stderr


def test_a_trust_policy_names_the_log_and_the_quorum(logs, keys, tmp_path):
    """`--policy FILE` in place of --log-key and the witness options, for `validate` and `verify`,
    and `policy=` for the module: the note must be signed by the policy's log of its origin and
    cosigned as the quorum says (here: both witnesses of a group of two, or w1 alone)."""
    root = logs["root"]
    log_path, log_key = keys["log.example"]
    (w1_path, w1), (w2_path, w2) = keys["w1.example"], keys["w2.example"]
    note = checkpoint(logs, keys)

    def cosigned_by(*paths):
        current = note
        for i, path in enumerate(paths):
            done = run("witness", "cosign", current, "--key", path, "--log-key", log_key,
                       "--state", tmp_path / f"state-{path.name}")
            assert done.returncode == 0, done.stderr
            current = tmp_path / f"cosigned-{len(paths)}-{i}.note"
            current.write_bytes(done.stdout)
        return current

    one, both = cosigned_by(w1_path), cosigned_by(w1_path, w2_path)
    head = f"# the log and its two witnesses\nlog {log_key}\nwitness W1 {w1}\nwitness W2 {w2} https://w2.example/\n"
    policies = {"both": head + "group all-of-them all W1 W2\nquorum all-of-them\n", "w1": head + "quorum W1\n"}
    proof = tmp_path / "p.json"
    proof.write_bytes(run("prove", "inclusion", root / "a.json", ids_of(logs["a"])[2]).stdout)
    results = {}
    for policy_name, text in policies.items():
        policy = tmp_path / f"{policy_name}.policy"
        policy.write_text(text)
        for note_name, path in (("none", note), ("one", one), ("both", both)):
            gate = run("validate", root / "a.json", "--checkpoint", path, "--policy", policy)
            verified = run("verify", "inclusion", proof, "--checkpoint", path, "--policy", policy)
            report = quillmar.validate(logs["a"], checkpoint=path.read_bytes(), policy=text)
            results[(policy_name, note_name)] = (gate.returncode, verified.returncode, report.requirements_met)
    met, unmet = (0, 0, True), (4, 1, False)
    assert results == {("both", "none"): unmet, ("both", "one"): unmet, ("both", "both"): met,
                       ("w1", "none"): unmet, ("w1", "one"): met, ("w1", "both"): met}

    policy = tmp_path / "w1.policy"
    mixed = run("validate", root / "a.json", "--checkpoint", one, "--policy", policy, "--log-key", log_key)
    assert mixed.returncode == 3 and b"--policy names the log and the witnesses" in mixed.stderr
    broken = tmp_path / "broken.policy"
    broken.write_text(head + "quorum W3\n")
    refused = run("validate", root / "a.json", "--checkpoint", one, "--policy", broken)
    assert refused.returncode == 3 and b"policy line 5: the quorum W3 is not defined on an earlier line" in refused.stderr
    with pytest.raises(ValueError, match="policy line 5: the quorum W3"):
        quillmar.validate(logs["a"], checkpoint=one.read_bytes(), policy=head + "quorum W3\n")
    with pytest.raises(ValueError, match="^policy names the log and the witnesses"):
        quillmar.validate(logs["a"], checkpoint=one.read_bytes(), policy=policies["w1"], log_key=log_key)


def test_a_tlog_proof_carries_everything_its_checker_needs(logs, keys, tmp_path):
    """`prove inclusion --checkpoint NOTE --format tlog-proof` writes a c2sp.org/tlog-proof@v1
    proof (record id on the extra line, index, audit path, the cosigned note verbatim) that
    `verify proof` checks with the keys or a policy alone, naming the record; altered, for another
    record or against a note of another tree, it is refused."""
    root = logs["root"]
    _, log_key = keys["log.example"]
    w1_path, w1 = keys["w1.example"]
    note = checkpoint(logs, keys)
    cosigned = run("witness", "cosign", note, "--key", w1_path, "--log-key", log_key, "--state", tmp_path / "s")
    assert cosigned.returncode == 0, cosigned.stderr
    cosigned_note = tmp_path / "cosigned.note"
    cosigned_note.write_bytes(cosigned.stdout)
    ids = ids_of(logs["a"])
    index = 7
    made = run("prove", "inclusion", root / "a.json", ids[index], "--checkpoint", cosigned_note,
               "--format", "tlog-proof")
    assert made.returncode == 0, made.stderr
    text = made.stdout.decode()
    head, _, rest = text.partition("\n\n")
    lines = head.split("\n")
    assert lines[0] == "c2sp.org/tlog-proof@v1"
    assert lines[1] == "extra " + base64.b64encode(bytes.fromhex(ids[index])).decode()
    assert lines[2] == f"index {index}"
    expected_path = json.loads(run("prove", "inclusion", root / "a.json", ids[index]).stdout)["hashes"]
    assert lines[3:] == expected_path
    assert rest.encode() == cosigned.stdout
    proof = tmp_path / "record.tlog-proof"
    proof.write_bytes(made.stdout)

    policy = tmp_path / "p.policy"
    policy.write_text(f"log {log_key}\nwitness W1 {w1}\nquorum W1\n")
    ok = run("verify", "proof", proof, "--policy", policy, "--record", ids[index])
    assert ok.returncode == 0, ok.stderr
    assert ok.stdout.decode() == f"verified: record {ids[index]} is record {index} (from 0) of the {len(ids)} " \
                                 "records of log.example\n"
    assert run("verify", "proof", proof, "--log-key", log_key).returncode == 0

    altered_hash = text.replace(lines[4], lines[4][:5] + ("B" if lines[4][5] != "B" else "C") + lines[4][6:], 1)
    other_record = text.replace(lines[1], "extra " + base64.b64encode(bytes.fromhex(ids[index + 1])).decode(), 1)
    uncosigned = head + "\n\n" + note.read_text()
    cases = {
        "a hash altered": (altered_hash, ["--policy", policy], b"inclusion not proven"),
        "another record claimed": (other_record, ["--policy", policy], b"inclusion not proven"),
        "no cosignature for the quorum": (uncosigned, ["--policy", policy], b"do not meet the policy's quorum W1"),
        "--record of another": (text, ["--log-key", log_key, "--record", ids[0]], b"the proof is for record"),
        "the index of another": (text.replace(f"index {index}", f"index {index + 1}"), ["--log-key", log_key],
                                 b"inclusion not proven"),
    }
    got = {}
    for case, (data, trust, words) in cases.items():
        proof.write_text(data)
        out = run("verify", "proof", proof, *trust)
        got[case] = (out.returncode, words in out.stderr)
    assert got == {case: (1, True) for case in cases}

    prefix_note = checkpoint(logs, keys, "prefix")
    fork_note = checkpoint(logs, keys, "fork")
    wrong_tree = run("prove", "inclusion", root / "a.json", ids[index], "--checkpoint", fork_note,
                     "--format", "tlog-proof")
    assert wrong_tree.returncode == 1 and b"is not the root of the first" in wrong_tree.stderr
    beyond = run("prove", "inclusion", root / "a.json", ids[index], "--checkpoint", prefix_note,
                 "--format", "tlog-proof")
    assert beyond.returncode == 1 and b"is not below the tree size" in beyond.stderr
