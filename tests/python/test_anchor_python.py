"""Anchoring from Python: the requirements `quillmar.validate` checks beside the report (profiles,
pinned hashes, a checkpoint signed by the log's key and cosigned by witnesses), and the head hash
and signed checkpoints of a `Writer`.

Keys, notes and Merkle roots are made here with `cryptography` and `hashlib` by the signed-note and
RFC 6962 rules, so that what the module signs and what it accepts are both checked against an
implementation that is not its own."""

import base64
import hashlib
import os
import types

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey

import quillmar
from writer_support import RULES, TREE

SIGNED = "quillmar-core-signed-v1"
CORE = "quillmar-core-v1"
DASH = "\u2014"  # the em dash that opens a note's signature line


# ---- keys, notes and trees, made independently -------------------------------------------------------


def b64(data):
    return base64.b64encode(data).decode()


class Key:
    """A signed-note Ed25519 key from a random seed."""

    def __init__(self, name):
        self.name = name
        self.seed = os.urandom(32)
        self.private = Ed25519PrivateKey.from_private_bytes(self.seed)
        self.public = self.private.public_key().public_bytes_raw()
        self.hash = int.from_bytes(hashlib.sha256(name.encode() + b"\n\x01" + self.public).digest()[:4], "big")
        public_text, seed_text = b64(b"\x01" + self.public), b64(b"\x01" + self.seed)
        self.verifier = f"{name}+{self.hash:08x}+{public_text}"
        self.signer = f"PRIVATE+KEY+{name}+{self.hash:08x}+{seed_text}"

    def signature_line(self, text):
        signature = self.private.sign(text.encode())
        return f"{DASH} {self.name} {b64(self.hash.to_bytes(4, 'big') + signature)}\n"


def sign_note(text, *keys):
    return text + "\n" + "".join(key.signature_line(text) for key in keys)


def merkle_root(ids):
    """RFC 6962: leaves SHA-256(0x00 || id), nodes SHA-256(0x01 || left || right), split at the
    largest power of two below the number of leaves."""
    if not ids:
        return hashlib.sha256(b"").digest()
    if len(ids) == 1:
        return hashlib.sha256(b"\x00" + ids[0]).digest()
    k = 1
    while k * 2 < len(ids):
        k *= 2
    return hashlib.sha256(b"\x01" + merkle_root(ids[:k]) + merkle_root(ids[k:])).digest()


def record_ids(receipt):
    return [bytes.fromhex(r.id) for r in quillmar.read(receipt).records]


def checkpoint_text(origin, ids):
    return f"{origin}\n{len(ids)}\n{b64(merkle_root(ids))}\n"


def parse_note(note):
    """(text, [(name, key hash, signature)]) of a signed note, by the note's own layout."""
    text, blank, signatures = note.rpartition("\n\n")
    assert blank and note.endswith("\n")
    lines = []
    for line in signatures[:-1].split("\n"):
        dash, name, blob = line.split(" ")
        assert dash == DASH
        raw = base64.b64decode(blob, validate=True)
        assert len(raw) == 68
        lines.append((name, int.from_bytes(raw[:4], "big"), raw[4:]))
    return text + "\n", lines


# ---- the logs every case uses ---------------------------------------------------------------------


@pytest.fixture(scope="module")
def logs(tmp_path_factory):
    """A genuine log and receipts that differ from it as an attacker's would: its own earlier state
    (fewer records), a log that shares all but its last step (a record of another log in place of the
    genuine one), and a whole other log of the same length."""
    root = tmp_path_factory.mktemp("anchor")
    genuine = quillmar.Writer(str(root / "genuine"), RULES)
    genuine.request("user", "retry fetches")
    genuine.candidate("agent", TREE)
    earlier = genuine.receipt()
    genuine.request("user", "cache results")
    # The same first steps, then another: its last records stand where the genuine ones did.
    fork = quillmar.Writer(str(root / "fork"), RULES)
    fork.request("user", "retry fetches")
    fork.candidate("agent", TREE)
    fork.request("user", "cache everything")
    other = quillmar.Writer(str(root / "other"), RULES)
    for objective in ["a different run", "with other records", "of the same number"]:
        other.request("user", objective)

    log, witness, stranger = Key("example.com/log"), Key("witness.example"), Key("stranger.example")
    receipt = genuine.receipt()
    ids = record_ids(receipt)
    text = checkpoint_text(log.name, ids)
    return types.SimpleNamespace(
        receipts={
            "genuine": receipt,
            "truncated": earlier,
            "spliced": fork.receipt(),
            "substituted": other.receipt(),
            "false-claim": genuine.receipt([SIGNED]),
        },
        ids=ids,
        log=log,
        witness=witness,
        stranger=stranger,
        note=sign_note(text, log),
        text=text,
    )


def test_the_attackers_receipts_validate_clean_with_the_genuine_length_but_other_records(logs):
    # What makes the cases below meaningful: each altered receipt is clean on its own.
    r = logs.receipts
    for name in ["genuine", "truncated", "spliced", "substituted"]:
        assert quillmar.validate(r[name]).status == "clean", name
    assert len(record_ids(r["spliced"])) == len(record_ids(r["substituted"])) == len(logs.ids) == 6
    assert record_ids(r["truncated"]) == logs.ids[:4]
    assert record_ids(r["spliced"])[:4] == logs.ids[:4] and record_ids(r["spliced"])[4:] != logs.ids[4:]
    assert set(record_ids(r["substituted"])).isdisjoint(logs.ids)


# ---- requirements: one table -------------------------------------------------------------------------


def forged(note, line, change):
    """The note with its line `line` changed by `change` to another of the same length, and
    everything else, the signatures included, as it was."""
    lines = note.split("\n")
    value = lines[line]
    lines[line] = change(value)
    assert lines[line] != value and len(lines[line]) == len(value)
    return "\n".join(lines)


def flip_first(value):
    return ("B" if value[0] == "A" else "A") + value[1:]


def not_the_pinned(what, found, pinned):
    return f"{what} is {found}, not the pinned {pinned}"


def report_hash(logs, name, attribute):
    return getattr(quillmar.validate(logs.receipts[name]), attribute)


OTHER_HASH = "ab" * 32

# (id, receipt, requirement arguments, unmet texts); the last two are functions of the fixture.
CASES = [
    ("nothing-required", "genuine", lambda l: {}, lambda l: []),
    ("requested-profile-met", "genuine", lambda l: {"require_profile": CORE}, lambda l: []),
    ("requested-profile-not-met", "genuine", lambda l: {"require_profile": [CORE, SIGNED]},
     lambda l: [f'profile "{SIGNED}" (required) is not conformant']),
    ("requested-profile-unknown", "genuine", lambda l: {"require_profile": "no-such-profile"},
     lambda l: ['profile "no-such-profile" (required) is not a profile this validator knows']),
    ("declared-profile-not-met", "false-claim", lambda l: {},
     lambda l: [f'profile "{SIGNED}" (declared) is not conformant']),
    ("rules-hash-right", "genuine", lambda l: {"rules_hash": report_hash(l, "genuine", "rules_hash")}, lambda l: []),
    ("rules-hash-wrong", "genuine", lambda l: {"rules_hash": OTHER_HASH},
     lambda l: [not_the_pinned("the rules hash", report_hash(l, "genuine", "rules_hash"), OTHER_HASH)]),
    ("head-right", "genuine", lambda l: {"head": report_hash(l, "genuine", "head_hash")}, lambda l: []),
    ("head-of-the-truncated-log", "genuine", lambda l: {"head": report_hash(l, "truncated", "head_hash")},
     lambda l: [not_the_pinned("the head hash", report_hash(l, "genuine", "head_hash"),
                               report_hash(l, "truncated", "head_hash"))]),
    ("every-failure-in-order", "false-claim",
     lambda l: {"rules_hash": OTHER_HASH, "head": OTHER_HASH, "checkpoint": l.note, "log_key": l.stranger.verifier},
     lambda l: [f'profile "{SIGNED}" (declared) is not conformant',
                not_the_pinned("the rules hash", report_hash(l, "genuine", "rules_hash"), OTHER_HASH),
                not_the_pinned("the head hash", report_hash(l, "false-claim", "head_hash"), OTHER_HASH),
                f"checkpoint: the checkpoint is not signed by the log key {l.stranger.name}"]),
    # Checkpoints of the genuine log.
    ("checkpoint-genuine", "genuine", lambda l: {"checkpoint": l.note, "log_key": l.log.verifier}, lambda l: []),
    ("checkpoint-as-bytes", "genuine", lambda l: {"checkpoint": l.note.encode(), "log_key": l.log.verifier},
     lambda l: []),
    ("checkpoint-of-an-odd-prefix", "genuine",
     lambda l: {"checkpoint": sign_note(checkpoint_text(l.log.name, l.ids[:3]), l.log), "log_key": l.log.verifier},
     lambda l: []),
    ("checkpoint-of-no-records", "genuine",
     lambda l: {"checkpoint": sign_note(checkpoint_text(l.log.name, []), l.log), "log_key": l.log.verifier},
     lambda l: []),
    ("checkpoint-truncated", "truncated", lambda l: {"checkpoint": l.note, "log_key": l.log.verifier},
     lambda l: ["checkpoint: the receipt has 4 records, fewer than the checkpoint's 6"]),
    ("checkpoint-spliced", "spliced", lambda l: {"checkpoint": l.note, "log_key": l.log.verifier},
     lambda l: ["checkpoint: the receipt's first 6 records do not have the checkpoint's root"]),
    ("checkpoint-substituted", "substituted", lambda l: {"checkpoint": l.note, "log_key": l.log.verifier},
     lambda l: ["checkpoint: the receipt's first 6 records do not have the checkpoint's root"]),
    ("checkpoint-size-forged", "genuine",
     lambda l: {"checkpoint": forged(l.note, 1, lambda v: str(int(v) - 1)), "log_key": l.log.verifier},
     lambda l: [f"checkpoint: the signature of {l.log.name} does not verify"]),
    ("checkpoint-root-forged", "genuine",
     lambda l: {"checkpoint": forged(l.note, 2, flip_first), "log_key": l.log.verifier},
     lambda l: [f"checkpoint: the signature of {l.log.name} does not verify"]),
    ("checkpoint-signature-forged", "genuine",
     lambda l: {"checkpoint": forged(l.note, 4, lambda v: v[:-10] + flip_first(v[-10:])), "log_key": l.log.verifier},
     lambda l: [f"checkpoint: the signature of {l.log.name} does not verify"]),
    ("checkpoint-for-another-origin", "genuine",
     lambda l: {"checkpoint": sign_note(checkpoint_text("elsewhere", l.ids), l.log), "log_key": l.log.verifier},
     lambda l: [f"checkpoint: the checkpoint is for origin elsewhere, not {l.log.name}"]),
    ("checkpoint-origin-given", "genuine",
     lambda l: {"checkpoint": sign_note(checkpoint_text("elsewhere", l.ids), l.log), "log_key": l.log.verifier,
                "origin": "elsewhere"},
     lambda l: []),
    ("checkpoint-origin-given-but-not-the-notes", "genuine",
     lambda l: {"checkpoint": l.note, "log_key": l.log.verifier, "origin": "elsewhere"},
     lambda l: [f"checkpoint: the checkpoint is for origin {l.log.name}, not elsewhere"]),
    ("checkpoint-wrong-log-key", "genuine", lambda l: {"checkpoint": l.note, "log_key": l.stranger.verifier},
     lambda l: [f"checkpoint: the checkpoint is not signed by the log key {l.stranger.name}"]),
    ("checkpoint-signed-by-another-key-only", "genuine",
     lambda l: {"checkpoint": sign_note(l.text, l.stranger), "log_key": l.log.verifier},
     lambda l: [f"checkpoint: the checkpoint is not signed by the log key {l.log.name}"]),
    ("checkpoint-malformed", "genuine", lambda l: {"checkpoint": l.text, "log_key": l.log.verifier},
     lambda l: ["checkpoint: the checkpoint note is malformed: the note has no signature block"]),
    ("witness-missing", "genuine",
     lambda l: {"checkpoint": l.note, "log_key": l.log.verifier, "witness_keys": [l.witness.verifier],
                "witnesses": 1},
     lambda l: ["checkpoint: the checkpoint has 0 of the 1 witness cosignatures required"]),
    ("witness-present", "genuine",
     lambda l: {"checkpoint": sign_note(l.text, l.log, l.witness), "log_key": l.log.verifier,
                "witness_keys": [l.stranger.verifier, l.witness.verifier], "witnesses": 1},
     lambda l: []),
    ("witnesses-one-of-two", "genuine",
     lambda l: {"checkpoint": sign_note(l.text, l.log, l.witness), "log_key": l.log.verifier,
                "witness_keys": [l.stranger.verifier, l.witness.verifier], "witnesses": 2},
     lambda l: ["checkpoint: the checkpoint has 1 of the 2 witness cosignatures required"]),
    ("witness-listed-not-required", "genuine",
     lambda l: {"checkpoint": l.note, "log_key": l.log.verifier, "witness_keys": [l.witness.verifier]},
     lambda l: []),
]


@pytest.mark.parametrize("receipt, arguments, unmet", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_requirements(logs, receipt, arguments, unmet):
    data = logs.receipts[receipt]
    kwargs = arguments(logs)
    report = quillmar.validate(data, **kwargs)
    assert report.unmet == unmet(logs)
    assert report.requirements_met is (report.unmet == [])
    # Requirements never change the report itself.
    alone = quillmar.validate(data, require_profile=kwargs.get("require_profile"))
    assert (report.status, str(report), report.profiles) == (alone.status, str(alone), alone.profiles)


def test_a_checkpoint_of_an_earlier_state_is_met_by_every_later_receipt(logs):
    earlier = sign_note(checkpoint_text(logs.log.name, record_ids(logs.receipts["truncated"])), logs.log)
    met = {name: quillmar.validate(logs.receipts[name], checkpoint=earlier, log_key=logs.log.verifier).unmet == []
           for name in ["genuine", "truncated", "spliced", "substituted"]}
    # The fork shares the earlier records; the other log shares none.
    assert met == {"genuine": True, "truncated": True, "spliced": True, "substituted": False}


BAD_BYTES = [
    ("nothing-required", lambda l: {}, []),
    ("pinned-head", lambda l: {"head": OTHER_HASH}, [not_the_pinned("the head hash", "0" * 64, OTHER_HASH)]),
    ("checkpoint", lambda l: {"checkpoint": l.note, "log_key": l.log.verifier},
     ["the checkpoint cannot be checked: the receipt was not read"]),
]


@pytest.mark.parametrize("arguments, unmet", [c[1:] for c in BAD_BYTES], ids=[c[0] for c in BAD_BYTES])
def test_bad_receipt_bytes_still_never_raise(logs, arguments, unmet):
    report = quillmar.validate(b"not a receipt", **arguments(logs))
    assert report.status == "invalid" and report.problem is not None
    assert report.unmet == unmet and report.requirements_met is (unmet == [])


def test_requirements_met_and_status_are_independent(tmp_path):
    # A tainted receipt meets what is required of it; a clean one can fail it (the table above).
    w = quillmar.Writer(str(tmp_path / "log"), RULES)
    request = w.request("user", "retry fetches")
    w.retract("user", request.id, "asked the wrong thing")
    report = quillmar.validate(w.receipt(), head=w.head_hash)
    assert (report.status, report.requirements_met) == ("tainted", True)


# ---- argument errors ---------------------------------------------------------------------------------

ARGUMENT_ERRORS = [
    ("rules-hash-upper-case", lambda l: {"rules_hash": "AB" * 32}, ValueError,
     "^rules_hash must be 64 lowercase hex characters$"),
    ("rules-hash-short", lambda l: {"rules_hash": "ab" * 31}, ValueError,
     "^rules_hash must be 64 lowercase hex characters$"),
    ("head-with-space", lambda l: {"head": " " + "ab" * 32}, ValueError, "^head must be 64 lowercase hex characters$"),
    ("head-not-str", lambda l: {"head": bytes(32)}, TypeError, "^head must be a str, not bytes$"),
    ("checkpoint-without-log-key", lambda l: {"checkpoint": l.note}, ValueError, "^checkpoint needs log_key"),
    ("log-key-without-checkpoint", lambda l: {"log_key": l.log.verifier}, ValueError,
     "^log_key is used only to check a checkpoint"),
    ("witness-keys-without-checkpoint", lambda l: {"witness_keys": [l.witness.verifier]}, ValueError,
     "^witness_keys is used only to check a checkpoint"),
    ("origin-without-checkpoint", lambda l: {"origin": "example.com/log"}, ValueError,
     "^origin is used only to check a checkpoint"),
    ("witnesses-without-keys", lambda l: {"witnesses": 1}, ValueError,
     "^witnesses must be between 0 and 0, the number of witness_keys$"),
    ("witnesses-above-keys", lambda l: {"checkpoint": l.note, "log_key": l.log.verifier,
                                        "witness_keys": [l.witness.verifier], "witnesses": 2}, ValueError,
     "^witnesses must be between 0 and 1, the number of witness_keys$"),
    ("witnesses-negative", lambda l: {"checkpoint": l.note, "log_key": l.log.verifier,
                                      "witness_keys": [l.witness.verifier], "witnesses": -1}, ValueError,
     "^witnesses must be between 0 and 1"),
    ("witnesses-huge", lambda l: {"checkpoint": l.note, "log_key": l.log.verifier,
                                  "witness_keys": [l.witness.verifier], "witnesses": 2**70}, ValueError,
     "^witnesses must be between 0 and 1"),
    ("witnesses-bool", lambda l: {"checkpoint": l.note, "log_key": l.log.verifier,
                                  "witness_keys": [l.witness.verifier], "witnesses": True}, TypeError,
     "^witnesses must be an int, not bool$"),
    ("log-key-malformed", lambda l: {"checkpoint": l.note, "log_key": "example.com/log+00000000+AAAA"}, ValueError,
     "^log_key: "),
    ("log-key-is-a-signer-key", lambda l: {"checkpoint": l.note, "log_key": l.log.signer}, ValueError, "^log_key: "),
    ("log-key-wrong-hash", lambda l: {"checkpoint": l.note,
                                      "log_key": l.log.verifier.replace(f"+{l.log.hash:08x}+",
                                                                        f"+{l.log.hash ^ 1:08x}+")},
     ValueError, "^log_key: .*wrong key hash"),
    ("witness-key-malformed", lambda l: {"checkpoint": l.note, "log_key": l.log.verifier,
                                         "witness_keys": [l.witness.verifier, "nonsense"]}, ValueError,
     r"^witness_keys\[1\]: "),
    ("witness-keys-bare-str", lambda l: {"checkpoint": l.note, "log_key": l.log.verifier,
                                         "witness_keys": l.witness.verifier}, TypeError, "^witness_keys must be"),
    ("origin-two-lines", lambda l: {"checkpoint": l.note, "log_key": l.log.verifier, "origin": "a\nb"}, ValueError,
     "not one line of text"),
    ("origin-empty", lambda l: {"checkpoint": l.note, "log_key": l.log.verifier, "origin": ""}, ValueError,
     "^the origin is empty$"),
    ("checkpoint-not-text", lambda l: {"checkpoint": 5, "log_key": l.log.verifier}, TypeError,
     "^checkpoint must be a str or bytes, not int$"),
]


@pytest.mark.parametrize("arguments, error, message", [c[1:] for c in ARGUMENT_ERRORS],
                         ids=[c[0] for c in ARGUMENT_ERRORS])
def test_argument_errors_raise(logs, arguments, error, message):
    data = logs.receipts["genuine"]
    with pytest.raises(error, match=message):
        quillmar.validate(data, **arguments(logs))


def test_requirements_are_keyword_only():
    with pytest.raises(TypeError, match="positional"):
        quillmar.validate(b"{}", None, OTHER_HASH)


def test_the_core_message_of_a_malformed_key_is_kept(logs):
    with pytest.raises(ValueError) as excinfo:
        quillmar.validate(logs.receipts["genuine"], checkpoint=logs.note, log_key="no plus signs")
    detail = str(excinfo.value).removeprefix("log_key: ")
    assert detail != str(excinfo.value) and "no plus signs" in detail


# ---- Writer: head hash and checkpoints ------------------------------------------------------------------


def test_head_hash_is_the_reports_as_the_log_grows(tmp_path):
    w = quillmar.Writer(str(tmp_path / "log"), RULES)
    seen = []
    for step in [lambda: None, lambda: w.request("user", "retry fetches"), lambda: w.candidate("agent", TREE)]:
        step()
        ids = [bytes.fromhex(r.id) for r in w.records]
        assert w.head_hash == hashlib.sha256(b"".join(ids)).hexdigest()
        assert w.head_hash == quillmar.validate(w.receipt()).head_hash
        seen.append(w.head_hash)
    assert len(set(seen)) == 3
    with pytest.raises(AttributeError):
        w.head_hash = seen[0]


def verify_checkpoint_independently(note, key, origin, receipt):
    """Checks `note` as any signed-note client would, and its tree against the receipt's ids."""
    text, signatures = parse_note(note)
    assert signatures and all(name == key.name and key_hash == key.hash for name, key_hash, _ in signatures)
    assert len(signatures) == 1
    public = Ed25519PublicKey.from_public_bytes(base64.b64decode(key.verifier.split("+", 2)[2])[1:])
    public.verify(signatures[0][2], text.encode())  # raises InvalidSignature if it does not verify
    ids = record_ids(receipt)
    assert text == f"{origin}\n{len(ids)}\n{b64(merkle_root(ids))}\n"


@pytest.mark.parametrize("origin", [None, "example.com/log/v2", "a log, named in words \u00e9"])
def test_checkpoint_verifies_with_an_independent_client_at_every_size(tmp_path, origin):
    key = Key("example.com/log")
    w = quillmar.Writer(str(tmp_path / "log"), RULES)
    steps = [lambda: None, lambda: w.request("user", "retry fetches"), lambda: w.candidate("agent", TREE),
             lambda: w.candidate("agent", TREE, note="again"), lambda: w.request("user", "cache results"),
             lambda: w.candidate("agent", TREE, note="once more")]
    for step in steps:  # 0, 2, 4, 6, 8 and 10 records: full and partial trees
        step()
        note = w.checkpoint(key.signer) if origin is None else w.checkpoint(key.signer, origin=origin)
        assert isinstance(note, str)
        verify_checkpoint_independently(note, key, origin or key.name, w.receipt())
        report = quillmar.validate(w.receipt(), checkpoint=note, log_key=key.verifier, origin=origin)
        assert (report.requirements_met, report.unmet) == (True, [])


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda w, k: w.checkpoint("example.com/log+00000000+AAAA"), ValueError, "^not a signer key"),
        (lambda w, k: w.checkpoint(k.verifier), ValueError, "^not a signer key"),
        (lambda w, k: w.checkpoint(k.signer.replace(f"+{k.hash:08x}+", f"+{k.hash ^ 1:08x}+")), ValueError,
         "wrong key hash"),
        (lambda w, k: w.checkpoint(k.signer, "two\nlines"), ValueError, "not one line of text"),
        (lambda w, k: w.checkpoint(k.signer, origin=""), ValueError, "^the origin is empty$"),
        (lambda w, k: w.checkpoint(k.signer.encode()), TypeError, "^key must be a str, not bytes$"),
        (lambda w, k: w.checkpoint(k.signer, 5), TypeError, "^origin must be a str, not int$"),
        (lambda w, k: w.checkpoint(), TypeError, "key"),
    ],
    ids=["malformed-key", "verifier-key", "wrong-key-hash", "origin-two-lines", "origin-empty", "key-bytes", "origin-int",
         "no-key"],
)
def test_checkpoint_argument_errors(tmp_path, call, error, message):
    w = quillmar.Writer(str(tmp_path / "log"), RULES)
    with pytest.raises(error, match=message):
        call(w, Key("example.com/log"))


def test_checkpoint_follows_batches_taken_back_and_replaced(tmp_path):
    """The Merkle hashes a Writer keeps follow its records: a batch that raises takes its records
    back, and others committed in their place (the same count) give the root of the records the
    log holds, never of those taken back; a Writer reopened on the log agrees."""
    key = Key("example.com/log")
    w = quillmar.Writer(str(tmp_path / "log"), RULES)
    w.request("user", "retry fetches")
    roots = []
    for attempt in range(3):
        note = w.checkpoint(key.signer)
        verify_checkpoint_independently(note, key, key.name, w.receipt())
        roots.append(note)
        with pytest.raises(RuntimeError, match="taken back"):
            with w.batch():
                w.candidate("agent", TREE, note=f"taken back {attempt}")
                w.request("user", f"also taken back {attempt}")
                raise RuntimeError("taken back")
        assert w.checkpoint(key.signer) == roots[-1]  # as if the batch had never been
        assert w.head_hash == hashlib.sha256(b"".join(bytes.fromhex(r.id) for r in w.records)).hexdigest()
        with w.batch():
            w.candidate("agent", TREE, note=f"kept {attempt}")
            w.request("user", f"also kept {attempt}")
            # Inside the block the head hash covers the block's records too.
            assert w.head_hash == hashlib.sha256(b"".join(bytes.fromhex(r.id) for r in w.records)).hexdigest()
        verify_checkpoint_independently(w.checkpoint(key.signer), key, key.name, w.receipt())
        assert w.head_hash == quillmar.validate(w.receipt()).head_hash
    last = w.checkpoint(key.signer)
    del w
    reopened = quillmar.Writer(str(tmp_path / "log"), RULES)
    assert reopened.checkpoint(key.signer) == last


class WitnessKey(Key):
    """A witness's cosignature key (type 0x04), made independently: its hash and key bytes carry
    the type 0x04, and it signs "cosignature/v1\\ntime <t>\\n" followed by the note text."""

    def __init__(self, name):
        super().__init__(name)
        self.hash = int.from_bytes(hashlib.sha256(name.encode() + b"\n\x04" + self.public).digest()[:4], "big")
        public_text = b64(b"\x04" + self.public)
        self.verifier = f"{name}+{self.hash:08x}+{public_text}"

    def signature_line(self, text, timestamp=1700000000):
        message = f"cosignature/v1\ntime {timestamp}\n{text}".encode()
        body = self.hash.to_bytes(4, "big") + timestamp.to_bytes(8, "big") + self.private.sign(message)
        return f"{DASH} {self.name} {b64(body)}\n"


def test_validate_counts_timestamped_cosignatures_by_witness_keys_of_type_4(tmp_path):
    """validate(witness_keys=...) takes verifier keys of type 0x04 and counts the cosignatures
    they made; a plain Ed25519 signature by the same key, or a cosignature whose time was altered,
    counts for nothing, and a type 0x04 key is no log key."""
    log_key = Key("example.com/log")
    w = quillmar.Writer(str(tmp_path / "log"), RULES)
    w.request("user", "retry fetches")
    data = w.receipt()
    note = w.checkpoint(log_key.signer)
    text = note.rpartition("\n\n")[0] + "\n"
    witness = WitnessKey("witness.example/w4")
    good_line = witness.signature_line(text)
    raw = bytearray(base64.b64decode(good_line.split()[-1]))
    raw[11] ^= 1  # the timestamp's last byte
    altered_line = f"{DASH} {witness.name} {b64(bytes(raw))}\n"
    plain_body = b64(witness.hash.to_bytes(4, "big") + witness.private.sign(text.encode()))
    plain_line = f"{DASH} {witness.name} {plain_body}\n"
    table = [
        ("a timestamped cosignature", note + good_line, True),
        ("its timestamp altered", note + altered_line, False),
        ("a plain signature under the key's hash", note + plain_line, False),
        ("no cosignature", note, False),
    ]
    got = []
    for case, cosigned, _ in table:
        report = quillmar.validate(data, checkpoint=cosigned, log_key=log_key.verifier,
                                   witness_keys=[witness.verifier], witnesses=1)
        got.append((case, report.status, report.requirements_met))
    assert got == [(case, "clean", met) for case, _, met in table]
    as_log = quillmar.validate(data, checkpoint=note + good_line, log_key=witness.verifier)
    assert not as_log.requirements_met
    assert any("cosignature key (type 0x04), not a log's key" in u for u in as_log.unmet)
