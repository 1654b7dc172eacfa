"""One key story, and no secret in any message.

Keys made by `quillmar key generate` or `quillmar.generate_key` sign records and checkpoints and are
pinned by the rules in the same text forms; a Writer refuses a signer the rules do not pin before
it writes anything; and whatever secret is given to whatever takes a key (a signer key where a
verifier goes, a seed where a public key goes, garbage that may be half a key), no part of it
appears in any output, message or exception."""

import base64
import json
import os
import stat

import pytest

import quillmar
from cli_tool import requires_cli, run

AUTHORS = {"alice": "user", "agent": "provider", "evaluator": "provider"}


def seed_of(signer_text):
    """The 32-byte seed a signer key text holds."""
    data = base64.b64decode(signer_text.strip().split("+", 4)[4])
    assert data[0] == 1 and len(data) == 33
    return data[1:]


def public_of(verifier_text):
    data = base64.b64decode(verifier_text.strip().split("+", 2)[2])
    assert data[0] == 1 and len(data) == 33
    return data[1:].hex()


# ---- the Python key functions -------------------------------------------------------------------


def test_generate_key_makes_a_signer_key_whose_verifier_key_checks_it():
    signer = quillmar.generate_key("agent.example")
    assert signer.startswith("PRIVATE+KEY+agent.example+")
    verifier = quillmar.verifier_key(signer)
    name, key_hash, data = verifier.split("+", 2)
    assert (name, len(key_hash)) == ("agent.example", 8)
    # Cross-checked with `cryptography`: the verifier key holds the public key of the seed.
    ed25519 = pytest.importorskip("cryptography.hazmat.primitives.asymmetric.ed25519")
    serialization = pytest.importorskip("cryptography.hazmat.primitives.serialization")
    public = ed25519.Ed25519PrivateKey.from_private_bytes(seed_of(signer)).public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    assert public.hex() == public_of(verifier)
    # White space around the text, and the bytes of a key file, are the same key.
    assert quillmar.verifier_key(f"  {signer}\n") == verifier
    assert quillmar.verifier_key((signer + "\n").encode()) == verifier
    assert quillmar.generate_key("agent.example") != signer


@pytest.mark.parametrize(
    "name, words",
    [
        ("", "it is empty"),
        ("a b", "white space"),
        ("a+b", "'+'"),
        ("log\x1b[2J", "control character (U+001B)"),
        ("log\u202etxt", "bidirectional control (U+202E)"),
        ("log\u2066x", "bidirectional control (U+2066)"),
        ("lo\u200bg", "invisible format character (U+200B)"),
        ("lo\u00adg", "invisible format character (U+00AD)"),
    ],
)
def test_key_names_that_hide_or_reorder_text_are_refused(name, words, tmp_path):
    with pytest.raises(ValueError, match=r"^the key name .* is not valid: ") as refused:
        quillmar.generate_key(name)
    assert words in str(refused.value)
    assert "\x1b" not in str(refused.value) and "\u202e" not in str(refused.value)


@requires_cli
@pytest.mark.cli
@pytest.mark.parametrize("name", ["log\x1b[2J", "log\u202etxt", "lo\u200bg", "log\u2066x"])
def test_key_generate_refuses_such_names(name, tmp_path):
    done = run("key", "generate", name, "-o", tmp_path / "k")
    assert done.returncode == 1
    assert b"is not valid: it holds" in done.stderr
    assert b"\x1b" not in done.stderr and "\u202e".encode() not in done.stderr
    assert not (tmp_path / "k").exists()


def test_validate_takes_key_texts_with_white_space(tmp_path):
    signer = quillmar.generate_key("log.example")
    with quillmar.Writer(str(tmp_path / "log"), quillmar.default_rules(AUTHORS)) as w:
        w.request("alice", "anything")
        note = w.checkpoint(signer + "\n")
        receipt = w.receipt()
    report = quillmar.validate(receipt, checkpoint=note, log_key=quillmar.verifier_key(signer) + "\n")
    assert report.requirements_met


# ---- a signed run with quillmar's own keys alone ------------------------------------------------


def test_a_signed_run_with_quillmars_own_keys_validates_under_the_signed_profile(tmp_path):
    signers = {actor: quillmar.generate_key(actor) for actor in AUTHORS}
    rules = quillmar.default_rules(
        AUTHORS, signed=True, author_keys={actor: [quillmar.verifier_key(s)] for actor, s in signers.items()})
    with quillmar.Writer(str(tmp_path / "log"), rules, signers=signers) as w:
        request = w.request("alice", "retry fetches")
        c = w.candidate("agent", "a" * 40)
        e = w.evaluate("evaluator", c.id, "tests", passed=True, evaluator="ci", basis="recomputed", attested=True)
        s = w.select("alice", "retry fetches", [c.id], choose=[c.id], uses_eval=[e.id])
        assert all(x.accepted for x in (request, c, e, s))
        receipt = w.receipt(["quillmar-core-signed-v1"])
    report = quillmar.validate(receipt, require_profile="quillmar-core-signed-v1")
    assert report.status == "clean" and report.requirements_met
    assert [(p["id"], p["status"], p["met"]) for p in report.profiles] == [
        ("quillmar-core-signed-v1", "Conformant", True)]
    # Every subject is signed by its author's generated key.
    subjects = [r for r in json.loads(receipt)["records"] if r["kind"] != "Verdict"]
    assert len(subjects) == 4
    for record in subjects:
        author = record["author"]
        assert author["signature"]["key_id"] == public_of(quillmar.verifier_key(signers[author["id"]]))


def test_verifier_texts_and_hex_pin_the_same_rules():
    signer = quillmar.generate_key("agent")
    verifier = quillmar.verifier_key(signer)
    by_text = quillmar.default_rules(AUTHORS, author_keys={"agent": [verifier + "\n"]})
    by_hex = quillmar.default_rules(AUTHORS, author_keys={"agent": [public_of(verifier)]})
    assert by_text == by_hex


@requires_cli
@pytest.mark.cli
def test_rules_init_pins_a_verifier_key_its_file_or_hex_alike(tmp_path):
    made = run("key", "generate", "agent", "-o", tmp_path / "agent.key")
    assert made.returncode == 0
    verifier = made.stdout.decode().strip()
    (tmp_path / "agent.pub").write_text(verifier + "\n")
    expected = quillmar.default_rules(AUTHORS, author_keys={"agent": [verifier]}) + "\n"
    for given in (verifier, str(tmp_path / "agent.pub"), public_of(verifier)):
        done = run("rules", "init", *(f"{a}={r}" for a, r in AUTHORS.items()), "--key", f"agent={given}")
        assert (done.returncode, done.stderr) == (0, b""), given
        assert done.stdout.decode() == expected, given
    # The key file the generator wrote signs under those rules.
    signer = (tmp_path / "agent.key").read_text()
    with quillmar.Writer(str(tmp_path / "log"), expected, signers={"agent": signer}) as w:
        assert w.candidate("agent", "b" * 40).accepted


# ---- the Writer checks its signers when it opens -------------------------------------------------


def test_a_signer_the_rules_do_not_pin_is_refused_before_anything_is_written(tmp_path):
    pinned = quillmar.generate_key("agent")
    other = quillmar.generate_key("agent")
    rules = quillmar.default_rules(AUTHORS, signed=True, author_keys={"agent": [quillmar.verifier_key(pinned)]})
    log = tmp_path / "log"
    for wrong in (other, seed_of(other), seed_of(other).hex()):
        with pytest.raises(ValueError, match=r'^signer for "agent": its public key [0-9a-f]{64} is not among the keys '
                                             r'the rules pin for "agent"'):
            quillmar.Writer(str(log), rules, signers={"agent": wrong})
        assert not log.exists()
    # A log with records stays as it was.
    with quillmar.Writer(str(log), rules, signers={"agent": pinned}) as w:
        assert w.candidate("agent", "c" * 40).accepted
    before = (log / "records.log").read_bytes()
    with pytest.raises(ValueError, match='"agent"'):
        quillmar.Writer(str(log), rules, signers={"agent": other, "alice": quillmar.generate_key("alice")})
    assert (log / "records.log").read_bytes() == before
    assert ".intent" not in [p.name for p in log.iterdir()]
    # The pinned key opens, in each of its forms; an actor the rules do not pin signs with any key.
    for right in (pinned, seed_of(pinned), seed_of(pinned).hex() + "\n"):
        with quillmar.Writer(str(log), rules, signers={"agent": right, "evaluator": other}) as w:
            assert len(w) == 2


# ---- no secret in any message -------------------------------------------------------------------


def secret_forms(signer):
    """Each way a secret may be handed to something that takes a key: (name, text or bytes)."""
    seed = seed_of(signer)
    lead_cut = signer[len("PRIVATE+KEY+"):]
    name, key_hash, data = lead_cut.split("+", 2)
    return [
        ("signer-text", signer + "\n"),
        ("seed-hex", seed.hex()),
        ("seed-hex-upper", seed.hex().upper()),
        ("seed-raw", seed),
        ("seed-base64", base64.b64encode(seed).decode()),
        ("garbage-lead-cut", lead_cut),
        ("garbage-hash-damaged", f"PRIVATE+KEY+{name}+{int(key_hash, 16) ^ 1:08x}+{data}"),
        ("garbage-truncated", signer[:-5]),
        ("garbage-in-a-line", f"key = {seed.hex()}  # keep safe"),
        ("garbage-fragment", data[4:20]),
    ]


def secret_runs(signer):
    """Every 8-character run of every spelling of the signer's secret."""
    seed = seed_of(signer)
    spellings = [seed.hex(), seed.hex().upper(), base64.b64encode(seed).decode(),
                 signer.split("+", 4)[4], seed.decode("latin-1")]
    return {s[i:i + 8] for s in spellings for i in range(len(s) - 7)}


def assert_no_secret(texts, runs, where):
    for text in texts:
        if isinstance(text, bytes):
            text = text.decode("latin-1")
        leaked = [run for run in runs if run in text]
        assert not leaked, f"{where}: {leaked[0]!r} shown in {text!r}"
    raw = [run.encode("latin-1") for run in runs if all(ord(c) < 256 for c in run)]
    for text in texts:
        if isinstance(text, bytes):
            assert not any(r in text for r in raw), where


@pytest.fixture(scope="module")
def anchored(tmp_path_factory):
    """A receipt, its checkpoint, an inclusion proof, the log's and a witness's keys, and a secret."""
    root = tmp_path_factory.mktemp("keys")
    log_signer = quillmar.generate_key("log.example")
    witness_signer = quillmar.generate_key("w.example")
    secret = quillmar.generate_key("secret.example")
    with quillmar.Writer(str(root / "log"), quillmar.default_rules(AUTHORS)) as w:
        first = w.request("alice", "one").id
        w.request("alice", "two")
        note = w.checkpoint(log_signer)
        receipt = w.receipt()
    files = {}
    for name, text in [("receipt.json", receipt), ("note", note), ("log.key", log_signer),
                       ("witness.key", witness_signer), ("log.pub", quillmar.verifier_key(log_signer))]:
        path = root / name
        path.write_bytes(text if isinstance(text, bytes) else text.encode())
        os.chmod(path, 0o600)
        files[name] = str(path)
    return {"root": root, "receipt": receipt, "note": note, "first": first, "log": log_signer,
            "witness": witness_signer, "secret": secret, "files": files}


def python_places(a):
    """Everything in the module that takes a key, as a function of the key given."""
    verifier = quillmar.verifier_key(a["log"])
    root = a["root"]
    counter = iter(range(10**6))

    def writer(key):
        return quillmar.Writer(str(root / f"w{next(counter)}"), quillmar.default_rules(AUTHORS),
                               signers={"agent": key})

    def pinned_writer(key):
        return quillmar.Writer(str(root / f"w{next(counter)}"),
                               quillmar.default_rules(AUTHORS, author_keys={"agent": [verifier]}),
                               signers={"agent": key})

    def checkpoint(key):
        with quillmar.Writer(str(root / f"w{next(counter)}"), quillmar.default_rules(AUTHORS)) as w:
            return w.checkpoint(key)

    return {
        "Writer(signers)": writer,
        "Writer(signers) pinned": pinned_writer,
        "Writer.checkpoint": checkpoint,
        "default_rules(author_keys)": lambda k: quillmar.default_rules(AUTHORS, author_keys={"agent": [k]}),
        "validate(log_key)": lambda k: quillmar.validate(a["receipt"], checkpoint=a["note"], log_key=k),
        "validate(witness_keys)": lambda k: quillmar.validate(a["receipt"], checkpoint=a["note"], log_key=verifier,
                                                              witness_keys=[k]),
        "verifier_key": quillmar.verifier_key,
        "generate_key": quillmar.generate_key,
    }


@pytest.mark.parametrize("form", range(10), ids=[name for name, _ in secret_forms(quillmar.generate_key("x"))])
def test_no_python_message_shows_a_secret(anchored, form, capsys):
    name, secret = secret_forms(anchored["secret"])[form]
    runs = secret_runs(anchored["secret"])
    for where, place in python_places(anchored).items():
        for given in ([secret] if isinstance(secret, str) else [secret, secret.decode("latin-1")]):
            try:
                result = place(given)
            except (ValueError, TypeError, RuntimeError) as e:
                assert_no_secret([str(e), repr(e)], runs, f"{where} given {name}")
            else:
                shown = repr(result)
                if isinstance(result, quillmar.Writer):
                    result.close()
                # What generate_key returns is a new signer key: a secret by design.
                if where != "generate_key":
                    assert_no_secret([shown], runs, f"{where} given {name}")
    out = capsys.readouterr()
    assert_no_secret([out.out, out.err], runs, name)


def cli_places(a, key):
    """Every command line that takes a key or a key file, with `key` given to it."""
    f = a["files"]
    verifier = quillmar.verifier_key(a["log"])
    state = a["root"] / "state"
    proof = a["root"] / "proof.json"
    if not proof.exists():
        proof.write_bytes(run("prove", "inclusion", f["receipt.json"], a["first"]).stdout)
    return {
        "validate --log-key": ["validate", f["receipt.json"], "--checkpoint", f["note"], "--log-key", key],
        "validate --witness-key": ["validate", f["receipt.json"], "--checkpoint", f["note"], "--log-key", verifier,
                                   "--witness-key", key, "--witnesses", "1"],
        "verify --log-key": ["verify", "inclusion", str(proof), "--checkpoint", f["note"], "--log-key", key],
        "verify --witness-key": ["verify", "inclusion", str(proof), "--checkpoint", f["note"], "--log-key", verifier,
                                 "--witness-key", key],
        "witness cosign --key": ["witness", "cosign", f["note"], "--key", key, "--log-key", verifier,
                                 "--state", str(state)],
        "witness cosign --log-key": ["witness", "cosign", f["note"], "--key", f["witness.key"], "--log-key", key,
                                     "--state", str(state)],
        "checkpoint --key": ["checkpoint", f["receipt.json"], "--key", key],
        "prove": ["prove", "inclusion", f["receipt.json"], a["first"], key],
        "prove --size": ["prove", "inclusion", f["receipt.json"], a["first"], "--size", key],
        "rules init --key": ["rules", "init", "agent=provider", "--key", f"agent={key}"],
        "rules init --key alone": ["rules", "init", "agent=provider", "--key", key],
        "key verifier": ["key", "verifier", key],
        # A key given where a receipt goes, by mistake.
        "validate SOURCE": ["validate", key],
        "show SOURCE": ["show", key],
    }


@requires_cli
@pytest.mark.cli
@pytest.mark.parametrize("form", range(10), ids=[name for name, _ in secret_forms(quillmar.generate_key("x"))])
def test_no_command_line_output_shows_a_secret(anchored, form, tmp_path):
    name, secret = secret_forms(anchored["secret"])[form]
    runs = secret_runs(anchored["secret"])
    key_file = tmp_path / "given.key"
    key_file.write_bytes(secret if isinstance(secret, bytes) else secret.encode())
    os.chmod(key_file, 0o600)
    givens = [str(key_file)]
    if isinstance(secret, str):
        givens.append(secret)  # the text itself given where a key or its file goes
    for given in givens:
        places = cli_places(anchored, given)
        if given == secret and name != "garbage-fragment":  # a secret given as a key's name (a short
            # fragment without '+' or white space is a name like any other, published with its key)
            places["key generate"] = ["key", "generate", given, "-o", str(anchored["root"] / "never.key")]
        for where, args in places.items():
            done = run(*args)
            assert_no_secret([done.stdout, done.stderr], runs, f"{where} given {name} as {given[:12]!r}")
            # A secret is never taken for a verifier key. (A seed in lowercase hex reads as a public
            # key where 64 hex digits go: nothing in its form tells it from one.)
            if where not in ("key verifier", "witness cosign --key", "checkpoint --key", "show SOURCE"):
                assert done.returncode != 0 or (where == "rules init --key" and name == "seed-hex"), where
    assert not (anchored["root"] / "never.key").exists()


@requires_cli
@pytest.mark.cli
def test_a_signer_key_where_a_verifier_goes_says_how_to_get_the_verifier(anchored):
    f = anchored["files"]
    for key in (f["log.key"], anchored["log"]):
        done = run("validate", f["receipt.json"], "--checkpoint", f["note"], "--log-key", key)
        assert done.returncode != 0
        assert b"this is a signer (private) key; give the verifier key: `quillmar key verifier FILE`" in done.stderr
    with pytest.raises(ValueError, match=r"this is a signer \(private\) key; give the verifier key"):
        quillmar.validate(anchored["receipt"], checkpoint=anchored["note"], log_key=anchored["log"])


@requires_cli
@pytest.mark.cli
@pytest.mark.parametrize("mode", [0o644, 0o640, 0o604, 0o660])
def test_signer_key_files_others_may_read_are_refused(anchored, tmp_path, mode):
    f = anchored["files"]
    key = tmp_path / "open.key"
    key.write_text(anchored["log"] + "\n")
    os.chmod(key, mode)
    state = tmp_path / "state"
    for args in (["key", "verifier", key], ["checkpoint", f["receipt.json"], "--key", key],
                 ["witness", "cosign", f["note"], "--key", key, "--log-key", f["log.pub"], "--state", state]):
        done = run(*args)
        assert done.returncode == 1, args
        assert done.stdout == b""
        message = done.stderr.decode()
        assert f"permissions {mode:04o} are too open" in message
        assert f"chmod 600 {key}" in message
    os.chmod(key, stat.S_IRUSR | stat.S_IWUSR)
    assert run("key", "verifier", key).stdout.decode().strip() == quillmar.verifier_key(anchored["log"])


@pytest.mark.parametrize("name", ["generate_key", "verifier_key"])
def test_key_function_docstrings_are_the_stubs(name):
    import ast
    import inspect
    import pathlib

    stub = pathlib.Path(quillmar.__file__).with_name("__init__.pyi")
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    node = next(n for n in tree.body if isinstance(n, ast.FunctionDef) and n.name == name)
    function = getattr(quillmar, name)
    assert function.__doc__ == ast.get_docstring(node)
    assert [p for p in inspect.signature(function).parameters] == [a.arg for a in node.args.args]
