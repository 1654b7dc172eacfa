"""Checkpoints, proofs and cosignatures against an independent client: Go's
golang.org/x/mod/sumdb/note and golang.org/x/mod/sumdb/tlog, driven through the small program
tests/interop/sumdb_client.go (built once per session, offline, in GOPATH mode).

Every expected value here comes from the Go client: its tree hashes, its proofs, its keys and its
signatures. quillmar's notes must open in Go, its roots and proofs must equal Go's byte for byte,
and quillmar must accept what Go makes and refuse what Go makes and someone then altered.

The Go toolchain is found as $QUILLMAR_GO, else `go` on PATH; the x/mod sources in $QUILLMAR_GOPATH,
else /usr/share/gocode (Debian's golang-golang-x-mod-dev); its build cache is $QUILLMAR_GOCACHE,
else build/go-cache in the source tree."""

from __future__ import annotations

import base64
import dataclasses
import hashlib
import itertools
import json
import os
import pathlib
import random
import shutil
import stat
import subprocess

import pytest

import quillmar
from cli_tool import requires_cli, run

SOURCE_TREE = pathlib.Path(__file__).resolve().parents[2]
CLIENT_SOURCE = SOURCE_TREE / "tests" / "interop" / "sumdb_client.go"
COSIGNATURE_SOURCE = SOURCE_TREE / "tests" / "interop" / "cosignature_v1.go"
GO = os.environ.get("QUILLMAR_GO") or shutil.which("go")
GOPATH = os.environ.get("QUILLMAR_GOPATH", "/usr/share/gocode")
GOCACHE = os.environ.get("QUILLMAR_GOCACHE", str(SOURCE_TREE / "build" / "go-cache"))

pytestmark = [
    requires_cli,
    pytest.mark.cli,
    pytest.mark.skipif(GO is None, reason="the Go toolchain (`go`, Debian package golang-go) is not installed, "
                                          "so there is no independent sumdb client to check against"),
]

# Commits made by the session's log, and the commit counts at which it exports a receipt.
COMMITS = 120
EXPORT_AT = (1, 4, 5, 17, 64, COMMITS)
LOG_NAME = "log.example/agent-runs"
GO_LOG_NAME = "go.example/log"
WITNESS_NAME = "witness.example/w1"
GO_WITNESS_NAME = "go.example/witness"
# Fixed unless set, so a failure is reproduced by running again with the same seed.
RNG_SEED = int(os.environ.get("QUILLMAR_INTEROP_SEED", "18"))
TAINTED_RECEIPT = SOURCE_TREE / "tests" / "data" / "conformance" / "receipts" / \
    "tainted__run_retractions.receipt.json"


# ---- the Go client ------------------------------------------------------------------------------


class GoClient:
    def __init__(self, exe: pathlib.Path):
        self.exe = exe

    def __call__(self, *args, stdin: bytes = b"") -> subprocess.CompletedProcess:
        return subprocess.run([str(self.exe), *map(str, args)], input=stdin, capture_output=True, timeout=60)

    def ok(self, *args, stdin: bytes = b"") -> bytes:
        out = self(*args, stdin=stdin)
        assert out.returncode == 0, f"sumdb_client {' '.join(map(str, args))}: {out.stderr.decode()}"
        return out.stdout

    @staticmethod
    def id_lines(ids: list[bytes]) -> bytes:
        return b"".join(i.hex().encode() + b"\n" for i in ids)

    def root(self, ids: list[bytes], n: int | None = None) -> str:
        args = ("root",) if n is None else ("root", n)
        return self.ok(*args, stdin=self.id_lines(ids)).decode().strip()

    def prove_record(self, ids: list[bytes], index: int, size: int) -> dict:
        return json.loads(self.ok("prove-record", index, size, stdin=self.id_lines(ids)))

    def prove_tree(self, ids: list[bytes], m: int, n: int) -> dict:
        return json.loads(self.ok("prove-tree", m, n, stdin=self.id_lines(ids)))

    def genkey(self, name: str, directory: pathlib.Path, witness: bool = False) -> "Key":
        """A new key; with `witness`, a cosignature/v1 key (type 0x04)."""
        skey, vkey = self.ok("genkey-witness" if witness else "genkey", name).decode().split()
        path = directory / f"go-{name.replace('/', '_')}-{len(list(directory.iterdir()))}.key"
        path.write_text(skey + "\n")
        path.chmod(0o600)
        return Key(name, path, vkey)

    def sign(self, text: bytes, *keys: "Key") -> bytes:
        return self.ok("sign", *(k.path for k in keys), stdin=text)

    def open(self, note: bytes, *vkeys: str) -> subprocess.CompletedProcess:
        return self("open", *vkeys, stdin=note)


@pytest.fixture(scope="session")
def go(tmp_path_factory) -> GoClient:
    exe = tmp_path_factory.mktemp("sumdb-client") / "sumdb_client"
    env = dict(os.environ, GO111MODULE="off", GOPATH=GOPATH, GOCACHE=GOCACHE, GOENV="off", GOFLAGS="",
               CGO_ENABLED="0")
    built = subprocess.run([GO, "build", "-o", str(exe), CLIENT_SOURCE.name, COSIGNATURE_SOURCE.name],
                           cwd=CLIENT_SOURCE.parent, env=env,
                           capture_output=True, timeout=600)
    assert built.returncode == 0, (f"building {CLIENT_SOURCE} with {GO} (GOPATH={GOPATH}, needs "
                                   f"golang.org/x/mod there):\n{built.stderr.decode()}")
    return GoClient(exe)


# ---- keys, logs and receipts --------------------------------------------------------------------


@dataclasses.dataclass
class Key:
    name: str
    path: pathlib.Path  # the signer key file
    vkey: str           # the verifier key text


def quillmar_key(name: str, directory: pathlib.Path) -> Key:
    path = directory / f"quillmar-{name.replace('/', '_')}.key"
    made = run("key", "generate", name, "-o", path)
    assert made.returncode == 0, made.stderr.decode()
    return Key(name, path, made.stdout.decode().strip())


@dataclasses.dataclass
class Keys:
    log: Key           # made by quillmar
    go_log: Key        # made by Go
    witness: Key       # made by quillmar
    go_witness: Key    # made by Go


@pytest.fixture(scope="session")
def keys(go, tmp_path_factory) -> Keys:
    d = tmp_path_factory.mktemp("keys")
    return Keys(quillmar_key(LOG_NAME, d), go.genkey(GO_LOG_NAME, d),
                quillmar_key(WITNESS_NAME, d), go.genkey(GO_WITNESS_NAME, d))


@dataclasses.dataclass
class Receipt:
    path: pathlib.Path
    ids: list[bytes]   # the record ids in receipt order, read from the receipt's JSON


def receipt_ids(data: bytes) -> list[bytes]:
    """The leaves: each record's 32-byte id, as the receipt's JSON holds it."""
    return [bytes(record["id"]) for record in json.loads(data)["records"]]


@dataclasses.dataclass
class Run:
    receipts: list[Receipt]   # one per EXPORT_AT, growing
    log_dir: pathlib.Path
    rules_path: pathlib.Path
    writer: object            # kept open: a checkpoint of the log directory is taken beside it

    @property
    def full(self) -> Receipt:
        return self.receipts[-1]


@pytest.fixture(scope="session")
def agent_run(tmp_path_factory) -> Run:
    d = tmp_path_factory.mktemp("agent-run")
    rules = quillmar.default_rules({"alice": "user"})
    rules_path = d / "rules.json"
    rules_path.write_text(rules)
    writer = quillmar.Writer(str(d / "log"), rules)
    receipts = []
    for n in range(1, COMMITS + 1):
        commit = writer.request("alice", f"objective {n}")
        assert commit.accepted, commit.reason
        if n in EXPORT_AT:
            data = writer.receipt()
            path = d / f"receipt-{n}.json"
            path.write_bytes(data)
            ids = receipt_ids(data)
            # The module's reader sees the same records in the same order.
            assert [r.id for r in quillmar.read(data).records] == [i.hex() for i in ids]
            receipts.append(Receipt(path, ids))
    return Run(receipts, d / "log", rules_path, writer)


def note_text(origin: str, size: int, root: str) -> bytes:
    return f"{origin}\n{size}\n{root}\n".encode()


def split_note(note: bytes) -> tuple[list[str], list[str]]:
    """The text lines of a signed note and its signature lines."""
    text, sep, sigs = note.decode().rpartition("\n\n")
    assert sep, f"no blank line before the signatures in {note!r}"
    return text.split("\n"), sigs.rstrip("\n").split("\n")


def opened(go: GoClient, note: bytes, *vkeys: str) -> dict:
    out = go.open(note, *vkeys)
    assert out.returncode == 0, f"Go refuses the note {note!r}: {out.stderr.decode()}"
    return json.loads(out.stdout)


def names(sigs: list[dict]) -> list[str]:
    return [s["name"] for s in sigs]


def write(directory: pathlib.Path, name: str, data: bytes | str) -> pathlib.Path:
    path = directory / name
    path.write_bytes(data if isinstance(data, bytes) else data.encode())
    return path


def cli_out(*args) -> bytes:
    out = run(*args)
    assert out.returncode == 0, f"quillmar {' '.join(map(str, args))}: exit {out.returncode}: {out.stderr.decode()}"
    return out.stdout


def cli_json(*args) -> dict:
    return json.loads(cli_out(*args))


# ---- keys ---------------------------------------------------------------------------------------


def test_quillmar_keys_are_signed_note_keys(go, keys):
    for key in (keys.log, keys.witness):
        assert stat.S_IMODE(key.path.stat().st_mode) == 0o600
        skey = key.path.read_text().strip()
        assert skey.startswith(f"PRIVATE+KEY+{key.name}+")
        # The verifier key printed at generation is printed again from the file, and Go verifies with
        # it what Go signs with the signer key file.
        again = run("key", "verifier", key.path)
        assert again.returncode == 0, again.stderr.decode()
        assert again.stdout.decode().strip() == key.vkey
        note = go.sign(b"a text to sign\n", key)
        assert names(opened(go, note, key.vkey)["verified"]) == [key.name]


def test_key_generate_never_overwrites(keys):
    before = keys.log.path.read_bytes()
    again = run("key", "generate", LOG_NAME, "-o", keys.log.path)
    assert again.returncode != 0
    assert keys.log.path.read_bytes() == before


def test_quillmar_prints_the_verifier_key_of_a_go_signer_key(keys):
    for key in (keys.go_log, keys.go_witness):
        out = run("key", "verifier", key.path)
        assert out.returncode == 0, out.stderr.decode()
        assert out.stdout.decode().strip() == key.vkey


# ---- checkpoints quillmar signs, opened by Go ----------------------------------------------------


@pytest.mark.parametrize("at", range(len(EXPORT_AT)), ids=[f"{n}-commits" for n in EXPORT_AT])
def test_go_opens_quillmar_checkpoints_with_its_own_root(go, keys, agent_run, at):
    receipt = agent_run.receipts[at]
    for key in (keys.log, keys.go_log):
        out = run("checkpoint", receipt.path, "--key", key.path)
        assert out.returncode == 0, out.stderr.decode()
        got = opened(go, out.stdout, key.vkey)
        assert names(got["verified"]) == [key.name] and got["unverified"] == []
        assert got["text"].split("\n") == [key.name, str(len(receipt.ids)), go.root(receipt.ids), ""]
        # Go's parse of the note agrees with the bytes quillmar printed.
        lines, sigs = split_note(out.stdout)
        assert lines == got["text"].split("\n")[:-1] and len(sigs) == 1


def test_checkpoint_origin_and_log_directory(go, keys, agent_run, tmp_path):
    full = agent_run.full
    origin = "example.com/other-origin"
    out = run("checkpoint", full.path, "--key", keys.log.path, "--origin", origin)
    assert out.returncode == 0, out.stderr.decode()
    got = opened(go, out.stdout, keys.log.vkey)
    assert got["text"] == note_text(origin, len(full.ids), go.root(full.ids)).decode()

    # The log directory, read beside its open writer, has the root of its own receipt.
    out = run("checkpoint", agent_run.log_dir, "--key", keys.log.path, "--rules", agent_run.rules_path)
    assert out.returncode == 0, out.stderr.decode()
    got = opened(go, out.stdout, keys.log.vkey)
    assert got["text"] == note_text(LOG_NAME, len(full.ids), go.root(full.ids)).decode()


def test_python_checkpoints_and_validation_interoperate(go, keys, agent_run):
    """Writer.checkpoint with a quillmar or a Go signer key opens in Go with Go's root; validate()
    meets a checkpoint Go signs and reports a root-altered one unmet, with the receipt still clean."""
    full = agent_run.full
    data = full.path.read_bytes()
    for key in (keys.log, keys.go_log):
        note = agent_run.writer.checkpoint(key.path.read_text().strip())
        got = opened(go, note.encode(), key.vkey)
        assert got["text"] == note_text(key.name, len(full.ids), go.root(full.ids)).decode()
    size = len(full.ids) // 2 + 1
    genuine = go.sign(note_text(GO_LOG_NAME, size, go.root(full.ids, size)), keys.go_log)
    table = [(genuine, True), (altered(genuine, 2, flip_b64), False), (altered(genuine, 1, bump_digit), False)]
    got = []
    for note, met in table:
        report = quillmar.validate(data, checkpoint=note, log_key=keys.go_log.vkey)
        got.append((report.status, report.requirements_met, bool(report.unmet)))
    assert got == [("clean", met, not met) for _, met in table]


# ---- roots: quillmar checks Go's checkpoint over the first records of a receipt -------------------


def root_sizes(total: int) -> list[int]:
    rng = random.Random(RNG_SEED)
    return sorted({1, 2, 3, 7, 8, 9, total - 1, total, *rng.sample(range(10, total - 1), 10)})


def test_roots_agree_at_every_size(go, keys, agent_run, tmp_path):
    """For each size n, Go signs a checkpoint over its own root of the first n records; quillmar must
    find the receipt's first n records have that root (exit 0), and refuse the same note once it
    carries the root of n - 1 or n + 1 records, signed as validly (exit 4)."""
    full = agent_run.full
    sizes = root_sizes(len(full.ids))
    roots = {n: go.root(full.ids, n) for n in {*sizes, *(s - 1 for s in sizes), *(s + 1 for s in sizes)}
             if 1 <= n <= len(full.ids)}
    assert len(set(roots.values())) == len(roots)
    disagreements = []
    for n in sizes:
        cases = [(roots[n], 0)] + [(roots[o], 4) for o in (n - 1, n + 1) if o in roots]
        for root, want in cases:
            note = write(tmp_path, f"n{n}.note", go.sign(note_text(GO_LOG_NAME, n, root), keys.go_log))
            out = run("validate", full.path, "--checkpoint", note, "--log-key", keys.go_log.vkey)
            if out.returncode != want:
                disagreements.append(f"size {n}, root {root} (Go's root of {n}: {roots[n]}): "
                                     f"exit {out.returncode}, want {want}: {out.stderr.decode().strip()}")
    assert disagreements == []


# ---- inclusion proofs ---------------------------------------------------------------------------


def inclusion_cases(total: int) -> list[tuple[int, int]]:
    rng = random.Random(RNG_SEED + 1)
    edges = [(0, 1), (0, 2), (1, 2), (2, 3), (0, 7), (6, 7), (5, 8), (7, 8), (8, 9), (3, 9),
             (0, total), (total - 1, total)]
    randoms = []
    while len(randoms) < 24:
        size = rng.randint(1, total)
        randoms.append((rng.randrange(size), size))
    return edges + randoms


def test_inclusion_proofs_equal_gos(go, agent_run):
    full = agent_run.full
    disagreements = []
    for index, size in inclusion_cases(len(full.ids)):
        args = ("prove", "inclusion", full.path, full.ids[index].hex(), "--size", size)
        out = run(*args)
        want = go.prove_record(full.ids, index, size)
        if out.returncode != 0:
            disagreements.append(f"quillmar {' '.join(map(str, args[3:]))}: exit {out.returncode}: "
                                 f"{out.stderr.decode().strip()}")
            continue
        got = json.loads(out.stdout)
        if got != want:
            disagreements.append(f"index {index} size {size}: quillmar {got}, Go {want}")
            continue
        # Go's own check accepts quillmar's proof against Go's root.
        check = go("check-record", go.root(full.ids, size), stdin=out.stdout)
        if check.returncode != 0:
            disagreements.append(f"index {index} size {size}: Go's CheckRecord: {check.stderr.decode().strip()}")
    assert disagreements == []


def test_inclusion_proof_size_defaults_to_the_whole_receipt(go, agent_run):
    full = agent_run.full
    index = len(full.ids) // 3
    got = cli_json("prove", "inclusion", full.path, full.ids[index].hex())
    assert got == go.prove_record(full.ids, index, len(full.ids))


# ---- consistency proofs -------------------------------------------------------------------------


def consistency_cases(total: int) -> list[tuple[int, int]]:
    rng = random.Random(RNG_SEED + 2)
    edges = [(1, 1), (1, 2), (2, 3), (1, 3), (3, 7), (7, 8), (4, 8), (8, 9), (1, 9), (9, 9),
             (1, total), (total - 1, total)]
    randoms = []
    while len(randoms) < 24:
        n = rng.randint(1, total)
        randoms.append((rng.randint(1, n), n))
    return edges + randoms


def test_consistency_proofs_equal_gos(go, agent_run):
    full = agent_run.full
    disagreements = []
    for m, n in consistency_cases(len(full.ids)):
        args = ("prove", "consistency", full.path, "--from", m, "--to", n)
        out = run(*args)
        want = go.prove_tree(full.ids, m, n)
        if out.returncode != 0:
            disagreements.append(f"quillmar --from {m} --to {n}: exit {out.returncode}: "
                                 f"{out.stderr.decode().strip()}")
            continue
        got = json.loads(out.stdout)
        if got != want:
            disagreements.append(f"from {m} to {n}: quillmar {got}, Go {want}")
            continue
        check = go("check-tree", go.root(full.ids, m), go.root(full.ids, n), stdin=out.stdout)
        if check.returncode != 0:
            disagreements.append(f"from {m} to {n}: Go's CheckTree: {check.stderr.decode().strip()}")
    assert disagreements == []


def test_consistency_proof_to_defaults_to_the_whole_receipt(go, agent_run):
    full = agent_run.full
    m = len(full.ids) // 2 + 1
    got = cli_json("prove", "consistency", full.path, "--from", m)
    assert got == go.prove_tree(full.ids, m, len(full.ids))


# ---- quillmar verifies proofs against checkpoints Go signs ----------------------------------------


@pytest.fixture(params=["text", "file"])
def go_log_key(request, keys, tmp_path) -> str:
    """The Go log key as --log-key takes it: the verifier key text, or a file holding it."""
    if request.param == "text":
        return keys.go_log.vkey
    return str(write(tmp_path, "go-log.vkey", keys.go_log.vkey + "\n"))


def test_verify_accepts_go_notes_and_both_proofs(go, keys, agent_run, go_log_key, tmp_path):
    """Inclusion and consistency proofs, quillmar's and Go's, each checked by quillmar against
    checkpoints Go signed over Go's roots; each also refused against the other size's checkpoint."""
    full = agent_run.full
    m, n = 9, len(full.ids) - 3
    note = {s: write(tmp_path, f"{s}.note", go.sign(note_text(GO_LOG_NAME, s, go.root(full.ids, s)), keys.go_log))
            for s in (m, n)}
    index = m - 2
    record_proofs = {
        "quillmar": cli_out("prove", "inclusion", full.path, full.ids[index].hex(), "--size", n),
        "Go": go.ok("prove-record", index, n, stdin=go.id_lines(full.ids)),
    }
    tree_proofs = {
        "quillmar": cli_out("prove", "consistency", full.path, "--from", m, "--to", n),
        "Go": go.ok("prove-tree", m, n, stdin=go.id_lines(full.ids)),
    }
    results = {}
    for maker, proof in record_proofs.items():
        path = write(tmp_path, f"{maker}-inclusion.json", proof)
        for s, want in ((n, 0), (m, 1)):
            out = run("verify", "inclusion", path, "--checkpoint", note[s], "--log-key", go_log_key)
            results[f"{maker} inclusion proof of record {index} in {n}, checkpoint of {s}"] = \
                (out.returncode, want, out.stderr.decode().strip())
    for maker, proof in tree_proofs.items():
        path = write(tmp_path, f"{maker}-consistency.json", proof)
        for old, new, want in ((m, n, 0), (n, m, 1)):
            out = run("verify", "consistency", path, "--old", note[old], "--new", note[new], "--log-key", go_log_key)
            results[f"{maker} consistency proof {m}->{n}, --old {old} --new {new}"] = \
                (out.returncode, want, out.stderr.decode().strip())
    assert {k: v for k, v in results.items() if v[0] != v[1]} == {}


# ---- notes Go signs, then altered: quillmar refuses them ------------------------------------------


def altered(note: bytes, line: int, replace) -> bytes:
    """The note with one character of a text line changed (the signature left as it was)."""
    text, sep, sigs = note.partition(b"\n\n")
    lines = text.split(b"\n")
    lines[line] = replace(lines[line])
    return b"\n".join(lines) + sep + sigs


def bump_digit(s: bytes) -> bytes:
    return s[:-1] + str((int(s[-1:]) + 1) % 10).encode()


def flip_b64(s: bytes) -> bytes:
    return s[:5] + (b"B" if s[5:6] != b"B" else b"C") + s[6:]


@pytest.fixture(scope="module")
def go_notes(go, keys, agent_run, tmp_path_factory) -> dict[str, tuple[bytes, int]]:
    """Notes over the first `size` records of the full receipt, each with the exit status quillmar's
    `verify inclusion` gives it (0 verified, 1 refused): the genuine Go note, then altered ones."""
    full = agent_run.full
    size = len(full.ids) - 5
    root = go.root(full.ids, size)
    good = go.sign(note_text(GO_LOG_NAME, size, root), keys.go_log)
    d = tmp_path_factory.mktemp("go-notes")
    same_name_other_key = go.genkey(GO_LOG_NAME, d)
    other_name_key = go.genkey("go.example/other-log", d)
    notes = {
        "genuine": (good, 0),
        "size-byte-altered": (altered(good, 1, bump_digit), 1),
        "root-byte-altered": (altered(good, 2, flip_b64), 1),
        "origin-byte-altered": (altered(good, 0, lambda s: s.replace(b"go.", b"go,")), 1),
        "another-origin-signed": (go.sign(note_text("go.example/another-log", size, root), keys.go_log), 1),
        "same-name-other-key": (go.sign(note_text(GO_LOG_NAME, size, root), same_name_other_key), 1),
        "other-name-key": (go.sign(note_text("go.example/other-log", size, root), other_name_key), 1),
        "signature-byte-altered": (good[:-8] + (b"A" if good[-8:-7] != b"A" else b"B") + good[-7:], 1),
        "root-of-other-size": (go.sign(note_text(GO_LOG_NAME, size, go.root(full.ids, size - 1)), keys.go_log), 1),
    }
    # Go itself refuses each note whose bytes were altered after signing, or signed by another key.
    opens = {case: go.open(note, keys.go_log.vkey).returncode == 0 for case, (note, _) in notes.items()}
    assert opens == {case: case in ("genuine", "another-origin-signed", "root-of-other-size") for case in notes}
    return notes


NOTE_CASES = ["genuine", "size-byte-altered", "root-byte-altered", "origin-byte-altered", "another-origin-signed",
              "same-name-other-key", "other-name-key", "signature-byte-altered", "root-of-other-size"]


@pytest.mark.parametrize("case", NOTE_CASES)
def test_quillmar_refuses_altered_go_notes(go, keys, agent_run, go_notes, case, tmp_path):
    """Go's genuine note verifies and validates; each altered one is refused by `verify inclusion`
    (exit 1) and by `validate --checkpoint` (exit 4: the receipt is clean, the requirement unmet)."""
    full = agent_run.full
    note, want = go_notes[case]
    path = write(tmp_path, "checkpoint.note", note)
    size = len(full.ids) - 5
    proof = write(tmp_path, "proof.json", go.ok("prove-record", 3, size, stdin=go.id_lines(full.ids)))
    verified = run("verify", "inclusion", proof, "--checkpoint", path, "--log-key", keys.go_log.vkey)
    assert verified.returncode == want, verified.stderr.decode()
    # The full receipt extends the first `size` records: clean when the note holds, and exit 4 (a
    # requirement not met) when it does not, with the origin pinned and by default.
    for origin in (["--origin", GO_LOG_NAME], []):
        validated = run("validate", full.path, "--checkpoint", path, "--log-key", keys.go_log.vkey, *origin)
        assert validated.returncode == (0 if want == 0 else 4), (origin, validated.stdout, validated.stderr)


def resign_hash(note: bytes) -> bytes:
    """The note with the key hash in its last signature altered (the signature bytes kept)."""
    head, _, last = note.rstrip(b"\n").rpartition(b"\n")
    prefix, _, b64 = last.rpartition(b" ")
    raw = bytearray(base64.b64decode(b64))
    raw[0] ^= 0x01
    return head + b"\n" + prefix + b" " + base64.b64encode(bytes(raw)) + b"\n"


def test_quillmar_reads_go_notes_as_go_does(go, keys, agent_run, tmp_path):
    """Notes Go signs in the forms a signed-note client meets: quillmar's `verify inclusion` accepts
    exactly those that Go opens with the log's key, whose text Go's tlog.ParseTree reads as the
    checkpoint, and whose root Go's CheckRecord finds the proof leads to; `validate` agrees."""
    full = agent_run.full
    size = len(full.ids) - 7
    root = go.root(full.ids, size)
    text = note_text(GO_LOG_NAME, size, root)
    other = go.genkey(GO_LOG_NAME, tmp_path)
    genuine = go.sign(text, keys.go_log)
    log_line = genuine.rstrip(b"\n").rpartition(b"\n")[2] + b"\n"
    notes = {
        "genuine": genuine,
        "an extension line": go.sign(text + b"an extension line\n", keys.go_log),
        "a witness's signature first": go.sign(text, keys.go_witness, keys.go_log),
        "another key of the log's name first": go.sign(text, other, keys.go_log),
        "the log's signature twice": genuine + log_line,
        "another key of the log's name only": go.sign(text, other),
        "the key hash of the signature altered": resign_hash(genuine),
        "no final newline": genuine[:-1],
        "a hyphen for the em dash": genuine.replace("\u2014 ".encode(), b"- "),
        "CR LF line ends": genuine.replace(b"\n", b"\r\n"),
        "a blank line after the signatures": genuine + b"\n",
        "the size with a leading zero": go.sign(note_text(GO_LOG_NAME, size, root).replace(b"\n", b"\n0", 1), keys.go_log),
        "the root without padding": go.sign(note_text(GO_LOG_NAME, size, root.rstrip("=")), keys.go_log),
        "the root of 33 bytes": go.sign(note_text(GO_LOG_NAME, size, base64.b64encode(
            base64.b64decode(root) + b"\0").decode()), keys.go_log),
        "another origin": go.sign(note_text(GO_LOG_NAME + "/x", size, root), keys.go_log),
        "no size line": go.sign(f"{GO_LOG_NAME}\n{root}\n".encode(), keys.go_log),
    }
    proof = go.ok("prove-record", size // 2, size, stdin=go.id_lines(full.ids))
    proof_path = write(tmp_path, "proof.json", proof)
    verdicts, disagreements = {}, []
    for case, note in notes.items():
        read = go("checkpoint", keys.go_log.vkey, GO_LOG_NAME, stdin=note)
        go_accepts = read.returncode == 0
        if go_accepts:
            got = json.loads(read.stdout)
            go_accepts = got["size"] == size and go("check-record", got["root"], stdin=proof).returncode == 0
        verdicts[case] = go_accepts
        path = write(tmp_path, "note", note)
        verified = run("verify", "inclusion", proof_path, "--checkpoint", path, "--log-key", keys.go_log.vkey)
        validated = run("validate", full.path, "--checkpoint", path, "--log-key", keys.go_log.vkey)
        agrees = (verified.returncode == 0) == go_accepts and (validated.returncode == 0) == go_accepts
        # Refused, never crashed: verify 1 or 2, validate 4 (requirement unmet) or 3 (note unreadable).
        if not agrees or verified.returncode not in (0, 1, 2) or validated.returncode not in (0, 3, 4):
            disagreements.append(f"{case}: Go {'accepts' if go_accepts else 'refuses'}; quillmar verify exit "
                                 f"{verified.returncode} ({verified.stderr.decode().strip()}), validate exit "
                                 f"{validated.returncode} ({validated.stderr.decode().strip()})")
    # The table has both kinds of note, so neither side can pass by accepting or refusing all.
    assert set(verdicts.values()) == {True, False}, verdicts
    assert disagreements == [], verdicts


def test_a_tainted_receipt_keeps_its_status_under_a_go_checkpoint(go, keys, tmp_path):
    """Exit 1 (tainted) when the checkpoint holds, 4 when the same note's root is altered."""
    alone = run("validate", TAINTED_RECEIPT)
    assert alone.returncode == 1, alone.stdout.decode()
    ids = receipt_ids(TAINTED_RECEIPT.read_bytes())
    good = go.sign(note_text(GO_LOG_NAME, len(ids), go.root(ids)), keys.go_log)
    table = [(good, 1), (altered(good, 2, flip_b64), 4), (altered(good, 1, bump_digit), 4)]
    got = []
    for i, (note, want) in enumerate(table):
        path = write(tmp_path, f"tainted-{i}.note", note)
        out = run("validate", TAINTED_RECEIPT, "--checkpoint", path, "--log-key", keys.go_log.vkey)
        got.append((out.returncode, want, out.stderr.decode().strip()))
    assert [g for g in got if g[0] != g[1]] == []


# ---- the witness --------------------------------------------------------------------------------


@pytest.mark.parametrize("witness_maker", ["quillmar", "Go"])
@pytest.mark.parametrize("log_maker", ["quillmar", "Go"])
def test_witness_cosignatures_open_in_go(go, keys, agent_run, log_maker, witness_maker, tmp_path):
    """A witness (its key made by quillmar or by Go) cosigns a first checkpoint and a consistent
    successor of a log whose checkpoints and consistency proof are made by quillmar or by Go; Go
    verifies both signatures, and the witness refuses a split view and a rollback."""
    full, earlier = agent_run.full, agent_run.receipts[3]
    log = keys.log if log_maker == "quillmar" else keys.go_log
    witness = keys.witness if witness_maker == "quillmar" else keys.go_witness
    state = tmp_path / "state"
    state.mkdir()
    m, n = len(earlier.ids), len(full.ids)
    made = itertools.count()

    def go_checkpoint(size, root=None):
        """A checkpoint Go signs with the log's key, over Go's root of the first `size` records or `root`."""
        return write(tmp_path, f"checkpoint-{next(made)}.note",
                     go.sign(note_text(log.name, size, root or go.root(full.ids, size)), log))

    def genuine(receipt):
        if log_maker == "Go":
            return go_checkpoint(len(receipt.ids))
        return write(tmp_path, f"checkpoint-{next(made)}.note", cli_out("checkpoint", receipt.path, "--key", log.path))

    def cosign(note, *extra):
        return run("witness", "cosign", note, "--key", witness.path, "--log-key", log.vkey, "--state", state, *extra)

    first = genuine(earlier)
    out = cosign(first)
    assert out.returncode == 0, out.stderr.decode()
    got = opened(go, out.stdout, log.vkey, witness.vkey)
    assert sorted(names(got["verified"])) == sorted([log.name, witness.name])
    assert got["text"] == note_text(log.name, m, go.root(earlier.ids)).decode()
    # The cosignature verifies alone, with the log's signature left unverified.
    alone = opened(go, out.stdout, witness.vkey)
    assert names(alone["verified"]) == [witness.name] and names(alone["unverified"]) == [log.name]

    proof = write(tmp_path, "proof.json", cli_out("prove", "consistency", full.path, "--from", m) if log_maker == "quillmar"
                  else go.ok("prove-tree", m, n, stdin=go.id_lines(full.ids)))
    refusals = {
        "rollback to a smaller size": cosign(go_checkpoint(m - 1)),
        "same size, another root": cosign(go_checkpoint(m, go.root(full.ids, m + 1))),
        "larger size without a proof": cosign(go_checkpoint(n)),
        "larger size, another root than the proof leads to":
            cosign(go_checkpoint(n, go.root(full.ids[:n - 2] + full.ids[n - 1:])), "--proof", proof),
    }
    assert {k: (v.returncode, v.stderr.decode()) for k, v in refusals.items() if v.returncode != 1} == {}

    later = genuine(full)
    out = cosign(later, "--proof", proof)
    assert out.returncode == 0, out.stderr.decode()
    got = opened(go, out.stdout, log.vkey, witness.vkey)
    assert sorted(names(got["verified"])) == sorted([log.name, witness.name])
    assert got["text"] == note_text(log.name, n, go.root(full.ids)).decode()
    # Once the successor is cosigned, the first checkpoint is a rollback.
    assert cosign(first).returncode == 1


def test_validate_counts_cosignatures_go_adds(go, keys, agent_run, tmp_path):
    """Go cosigns a quillmar checkpoint as a witness; quillmar counts the cosignatures of the witness
    keys it is given, and a requirement of more than it finds is exit 4."""
    full = agent_run.full
    made = run("checkpoint", full.path, "--key", keys.log.path)
    assert made.returncode == 0, made.stderr.decode()
    one = go.ok("cosign", keys.go_witness.path, keys.log.vkey, stdin=made.stdout)
    both = go.ok("cosign", keys.witness.path, keys.log.vkey, stdin=one)
    assert sorted(names(opened(go, both, keys.log.vkey, keys.witness.vkey, keys.go_witness.vkey)["verified"])) == \
        sorted([LOG_NAME, WITNESS_NAME, GO_WITNESS_NAME])
    notes = {name: write(tmp_path, f"{name}.note", data)
             for name, data in (("none", made.stdout), ("one", one), ("both", both))}
    silent = go.genkey("go.example/silent-witness", tmp_path)  # a witness that cosigned nothing
    w_go = ["--witness-key", keys.go_witness.vkey]
    w_both = w_go + ["--witness-key", keys.witness.vkey]
    w_go_silent = w_go + ["--witness-key", silent.vkey]
    table = [
        ("none", w_go, 1, 4),
        ("one", w_go, 1, 0),
        ("one", w_both, 1, 0),
        ("one", w_both, 2, 4),
        ("both", w_both, 2, 0),
        ("both", w_go_silent, 1, 0),
        ("both", w_go_silent, 2, 4),
    ]
    wrong = []
    for note, wkeys, k, want in table:
        out = run("validate", full.path, "--checkpoint", notes[note], "--log-key", keys.log.vkey, *wkeys,
                  "--witnesses", k)
        if out.returncode != want:
            wrong.append((note, len(wkeys) // 2, k, out.returncode, want, out.stderr.decode().strip()))
    assert wrong == []


# ---- cosignature/v1: timestamped cosignatures by witness keys of type 0x04 -------------------------


def last_signature(note: bytes) -> tuple[str, bytes]:
    """The key name and the decoded bytes of a note's last signature line."""
    line = note.decode().rstrip("\n").rpartition("\n")[2]
    assert line.startswith("\u2014 "), line
    name, _, b64 = line[2:].rpartition(" ")
    return name, base64.b64decode(b64, validate=True)


def test_cosignature_v1_interoperates_with_go(go, keys, agent_run, tmp_path):
    """quillmar's witness signs cosignature/v1 with a key of type 0x04 and Go verifies it (note.Open
    with a cosignature verifier written from the document); Go cosigns at a chosen time and quillmar
    counts it; one altered byte of the timestamp or the signature is refused by both sides, and the
    same public key as a plain Ed25519 key (type 0x01) is another key, whose count stays 0."""
    full = agent_run.full
    made = run("key", "generate", "witness.example/v1", "-o", tmp_path / "w.key", "--witness")
    assert made.returncode == 0, made.stderr.decode()
    vkey = made.stdout.decode().strip()
    assert base64.b64decode(vkey.split("+", 2)[2])[0] == 0x04
    note = write(tmp_path, "checkpoint.note", cli_out("checkpoint", full.path, "--key", keys.log.path))

    cosigned = run("witness", "cosign", note, "--key", tmp_path / "w.key", "--log-key", keys.log.vkey,
                   "--state", tmp_path / "state")
    assert cosigned.returncode == 0, cosigned.stderr.decode()
    got = opened(go, cosigned.stdout, keys.log.vkey, vkey)
    assert sorted(names(got["verified"])) == sorted([LOG_NAME, "witness.example/v1"])
    name, raw = last_signature(cosigned.stdout)
    assert name == "witness.example/v1" and len(raw) == 4 + 8 + 64
    assert raw[:4].hex() == vkey.split("+", 2)[1]

    go_witness = go.genkey("go.example/witness-v1", tmp_path, witness=True)
    at = 1679315147
    go_cosigned = go.ok("cosign-v1", go_witness.path, at, keys.log.vkey, stdin=note.read_bytes())
    name, raw = last_signature(go_cosigned)
    assert name == go_witness.name and int.from_bytes(raw[4:12], "big") == at

    def tampered(note: bytes, byte: int) -> bytes:
        head, _, line = note.rstrip(b"\n").rpartition(b"\n")
        prefix, _, b64 = line.rpartition(b" ")
        sig = bytearray(base64.b64decode(b64))
        sig[byte] ^= 0x01
        return head + b"\n" + prefix + b" " + base64.b64encode(bytes(sig)) + b"\n"

    plain_form = go_witness.vkey.split("+", 2)
    pub = base64.b64decode(plain_form[2])[1:]
    plain_hash = hashlib.sha256(go_witness.name.encode() + b"\n\x01" + pub).digest()[:4].hex()
    plain_key = base64.b64encode(b"\x01" + pub).decode()
    plain_vkey = f"{go_witness.name}+{plain_hash}+{plain_key}"
    table = {
        "Go's cosignature": (go_cosigned, go_witness.vkey, True),
        "its timestamp altered": (tampered(go_cosigned, 11), go_witness.vkey, False),
        "its signature altered": (tampered(go_cosigned, 40), go_witness.vkey, False),
        "checked with the key as type 0x01": (go_cosigned, plain_vkey, False),
        "quillmar's cosignature": (cosigned.stdout, vkey, True),
        "quillmar's, its timestamp altered": (tampered(cosigned.stdout, 8), vkey, False),
    }
    results = {}
    for case, (data, wkey, good) in table.items():
        path = write(tmp_path, "cosigned.note", data)
        gate = run("validate", full.path, "--checkpoint", path, "--log-key", keys.log.vkey, "--witness-key", wkey,
                   "--witnesses", "1")
        go_open = go.open(data, wkey)
        results[case] = (gate.returncode == 0, go_open.returncode == 0)
    assert results == {case: (good, good) for case, (_, _, good) in table.items()}
