"""Record signatures against the `cryptography` package.

The C++ suite reads tests/data/ed25519_crosscheck.json and must reproduce its signing forms, ids and
signatures byte for byte; it also has `cryptography` verify fresh signatures it makes. Here we make
sure that file is what its generator makes from `cryptography`, `hashlib` and `json` alone, and that
the generator's verification mode, which the C++ suite relies on, tells good signatures from bad.
"""

import hashlib
import importlib.util
import json
import pathlib
import subprocess
import sys

import pytest
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

DATA = pathlib.Path(__file__).resolve().parent.parent / "data"
GENERATOR = DATA / "make_ed25519_crosscheck.py"
COMMITTED = DATA / "ed25519_crosscheck.json"


def load_generator():
    spec = importlib.util.spec_from_file_location("make_ed25519_crosscheck", GENERATOR)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


gen = load_generator()


@pytest.fixture(scope="module")
def committed():
    return json.loads(COMMITTED.read_text(encoding="utf-8"))


def test_committed_file_is_what_the_generator_makes():
    assert COMMITTED.read_text(encoding="utf-8") == gen.render(gen.build())


def test_committed_signatures_verify_with_cryptography(committed):
    assert len(committed["records"]) == 5
    for entry in committed["records"]:
        public = Ed25519PublicKey.from_public_bytes(bytes.fromhex(entry["public_key"]))
        message = entry["signing_form"].encode("utf-8")
        sig = bytes.fromhex(entry["signature"])
        public.verify(sig, message)
        stored = entry["stored"]
        assert stored["author"]["signature"] == {"key_id": entry["public_key"], "sig": list(sig)}
        # The signing form is rebuilt from the stored members and leaves out id and signature.
        assert gen.signing_form(stored) == message
        assert b'"signature"' not in message and b'"id":[' not in message
        # The id hashes the content form, which holds the signature.
        content = {k: v for k, v in stored.items() if k != "id"}
        assert list(hashlib.sha256(gen.canonical(content)).digest()) == stored["id"]
        # A control: one flipped message bit is refused.
        with pytest.raises(InvalidSignature):
            public.verify(sig, message[:-2] + bytes([message[-2] ^ 1]) + message[-1:])


def test_the_first_record_uses_the_rfc8032_test1_key(committed):
    vectors = json.loads((DATA / "ed25519" / "rfc8032_vectors.json").read_text())
    test1 = next(v for v in vectors if v["name"] == "TEST 1")
    assert committed["records"][0]["seed"] == test1["secret_key"]
    assert committed["records"][0]["public_key"] == test1["public_key"]


def test_torsion_encodings_have_small_order(committed):
    rows = committed["torsion_encodings"]
    assert len(rows) == 14
    assert sorted({r["order"] for r in rows}) == [1, 2, 4, 8]
    for row in rows:
        b = bytes.fromhex(row["encoding"])
        n = int.from_bytes(b, "little")
        y, sign = (n & (2**255 - 1)) % gen.P, n >> 255
        x = gen.x_from_y(y, 0)
        assert x is not None
        point = (gen.P - x if sign and x else x, y)
        assert gen.mul(row["order"], point) == gen.IDENTITY


def test_decoding_cases_match_a_second_decoder(committed):
    # Decoding by recovering x with a square root, rather than by the Legendre symbol.
    def decodes(b):
        n = int.from_bytes(b, "little")
        y, sign = n & (2**255 - 1), n >> 255
        if y >= gen.P:
            return False
        x2 = (y * y - 1) * pow(gen.D * y * y + 1, -1, gen.P) % gen.P
        x = pow(x2, (gen.P + 3) // 8, gen.P)
        if x * x % gen.P != x2:
            x = x * pow(2, (gen.P - 1) // 4, gen.P) % gen.P
        if x * x % gen.P != x2:
            return False
        return not (x == 0 and sign)

    cases = committed["decoding"]
    assert sum(c["decodes"] for c in cases) >= 20 and sum(not c["decodes"] for c in cases) >= 20
    for c in cases:
        assert decodes(bytes.fromhex(c["encoding"])) == c["decodes"], c["encoding"]


def test_verify_mode_tells_good_from_bad(committed, tmp_path):
    records = [e["stored"] for e in committed["records"]]
    tampered = json.loads(json.dumps(records[1]))
    tampered["time"] += 1
    other_key = json.loads(json.dumps(records[2]))
    other_key["author"]["signature"]["key_id"] = records[3]["author"]["signature"]["key_id"]
    path = tmp_path / "records.json"
    path.write_text(json.dumps(records + [tampered, other_key], ensure_ascii=False), encoding="utf-8")
    out = subprocess.run([sys.executable, str(GENERATOR), "--verify", str(path)], capture_output=True,
                         text=True, check=True)
    assert out.stdout.split() == ["ok"] * 5 + ["bad", "bad"]
