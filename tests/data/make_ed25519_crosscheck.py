#!/usr/bin/env python3
"""Independent Ed25519 data for the record-signature tests, made without any quillmar code.

    make_ed25519_crosscheck.py [OUT]      writes ed25519_crosscheck.json (default: next to this file)
    make_ed25519_crosscheck.py --verify F  reads records signed by quillmar, prints one verdict a line

The file holds three sections, each computed here from first principles:

records            signed records in stored form: the signing form built with `json.dumps` (its output
                   is canonical for ASCII keys, integers and strings), signed by the `cryptography`
                   package from a fixed seed, the id hashed over the content form with `hashlib`.
torsion_encodings  every 32-byte string that a decoder which reduces y modulo p and ignores the sign
                   bit of x = 0 would read as a point of order dividing 8. The points are found with
                   big-integer curve arithmetic ([L]Q of random points), not copied from a list.
decoding           32-byte strings with whether they decode as a point under RFC 8032 section 5.1.3.

`--verify` is the live reverse check run by the C++ suite: for each record it rebuilds the signing
form from the record's members here, and verifies the record's signature with `cryptography`.
`cryptography` is not a strict verifier, so only honest signatures may be judged with it.
"""

import hashlib
import json
import pathlib
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE / "ed25519_crosscheck.json"

DOMAIN = "quillmar.record-signature.v0.3"

# ---- curve arithmetic (edwards25519, affine coordinates, big integers) ----------------------------

P = 2**255 - 19
L = 2**252 + 27742317777372353535851937790883648493
D = -121665 * pow(121666, P - 2, P) % P
IDENTITY = (0, 1)


def add(a, b):
    (x1, y1), (x2, y2) = a, b
    t = D * x1 * x2 * y1 * y2 % P
    x3 = (x1 * y2 + x2 * y1) * pow(1 + t, P - 2, P) % P
    y3 = (y1 * y2 + x1 * x2) * pow(1 - t, P - 2, P) % P
    return (x3, y3)


def mul(n, q):
    acc = IDENTITY
    while n:
        if n & 1:
            acc = add(acc, q)
        q = add(q, q)
        n >>= 1
    return acc


def x_from_y(y, sign):
    """RFC 8032 section 5.1.3 steps 2-4; None when no point has this y and sign."""
    u, v = (y * y - 1) % P, (D * y * y + 1) % P
    x2 = u * pow(v, P - 2, P) % P
    if x2 == 0:
        return None if sign else 0
    if pow(x2, (P - 1) // 2, P) != 1:
        return None
    x = pow(x2, (P + 3) // 8, P)
    if x * x % P != x2:
        x = x * pow(2, (P - 1) // 4, P) % P
    assert x * x % P == x2
    return P - x if (x & 1) != sign else x


def decode(b):
    """Strict decoding: y must be below p, x = 0 may not carry the sign bit."""
    n = int.from_bytes(b, "little")
    y, sign = n & (2**255 - 1), n >> 255
    if y >= P:
        return None
    x = x_from_y(y, sign)
    return None if x is None else (x, y)


def encode(point):
    x, y = point
    return (y | ((x & 1) << 255)).to_bytes(32, "little")


def stream(label, count):
    """Deterministic pseudo-random 32-byte strings."""
    return [hashlib.sha256(f"{label} {i}".encode()).digest() for i in range(count)]


def torsion_points():
    """The points of order dividing 8: [L]Q kills the prime-order part of a point Q."""
    found = {IDENTITY}
    for b in stream("torsion probe", 64):
        q = decode(b)
        if q is not None:
            found.add(mul(L, q))
    changed = True
    while changed:  # close under addition: the subgroup the components generate
        new = {add(a, b) for a in found for b in found} - found
        changed = bool(new)
        found |= new
    assert len(found) == 8, len(found)
    for t in found:
        assert mul(8, t) == IDENTITY
    return found


def order(point):
    n, acc = 1, point
    while acc != IDENTITY:
        acc, n = add(acc, point), n + 1
    return n


def torsion_encodings():
    """Every encoding a lax decoder maps onto a torsion point: both sign bits, and y + p too."""
    rows = {}
    for t in torsion_points():
        x, y = t
        for rep in (y, y + P):
            if rep >= 2**255:
                continue
            for sign in (0, 1):
                b = (rep | (sign << 255)).to_bytes(32, "little")
                # (x, y) and (-x, y) share their encodings up to the sign bit, and their order
                rows[b] = {"encoding": b.hex(), "order": order(t), "strict_decodes": decode(b) is not None}
    return [rows[b] for b in sorted(rows)]


def decoding_cases():
    edges = [0, 1, 2, P - 1, P, P + 1, 2**255 - 1]
    raw = [n.to_bytes(32, "little") for n in edges]
    raw += [(n | 2**255).to_bytes(32, "little") for n in edges if n < 2**255]
    base = (x_from_y(4 * pow(5, P - 2, P) % P, 0), 4 * pow(5, P - 2, P) % P)
    raw.append(encode(base))
    raw += stream("decoding case", 48)
    out, seen = [], set()
    for b in raw:
        if b not in seen:
            seen.add(b)
            out.append({"encoding": b.hex(), "decodes": decode(b) is not None})
    return out


# ---- records -------------------------------------------------------------------------------------


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def digest_json(b):
    return list(b)


def body(fields):
    """The nine members every form shares, without the author's signature."""
    return {
        "space": fields["space"],
        "thread": fields["thread"],
        "time": fields["time"],
        "author": {"id": fields["author"]["id"], "type": fields["author"]["type"]},
        "kind": fields["kind"],
        "schema": fields["schema"],
        "data": fields["data"],
        "refs": fields["refs"],
        "evidence": fields["evidence"],
    }


def signing_form(fields):
    return canonical({"domain": DOMAIN, "record": body(fields)})


def sha(text):
    return digest_json(hashlib.sha256(text.encode()).digest())


def sample_records():
    payload = lambda v: digest_json(canonical(v))
    space = sha("quillmar.default_space.v1")
    return [
        {"space": space, "thread": space, "time": 1,
         "author": {"id": "user", "type": "User"}, "kind": "Request", "schema": sha("quillmar.request.v1"),
         "data": payload({"objective": "make the fetch retry test pass", "tags": []}), "refs": [],
         "evidence": "Reported"},
        {"space": space, "thread": sha("thread two"), "time": 7,
         "author": {"id": "agent-\u00fc\u6f22", "type": "Provider"}, "kind": "Candidate",
         "schema": sha("quillmar.candidate.v1"),
         "data": payload({"approach": "back off exponentially", "confidence": 1, "note": "r\u00e9sum\u00e9"}),
         "refs": [{"type": "Cause", "target": sha("r1")}, {"type": "Use", "target": sha("r1")},
                  {"type": "Require", "target": sha("r2")}],
         "evidence": "Reported"},
        {"space": sha("another space"), "thread": sha("another space"), "time": 2**53 - 1,
         "author": {"id": "quote\" back\\ nl\n tab\t ctl\u001f del\u007f", "type": "Executor"},
         "kind": "Result", "schema": sha("quillmar.result.v1"), "data": [], "refs": [],
         "evidence": "Assumed"},
        {"space": space, "thread": space, "time": 4096,
         "author": {"id": "evaluator", "type": "System"}, "kind": "Evaluation",
         "schema": sha("quillmar.evaluation.attested.v1"), "data": list(range(256)),
         "refs": [{"type": "Use", "target": sha("c1")}, {"type": "Replace", "target": sha("e0")}],
         "evidence": "Verified"},
        {"space": space, "thread": space, "time": 3,
         "author": {"id": "", "type": "Verifier"}, "kind": "Selection", "schema": sha("quillmar.selection.v1"),
         "data": payload({"chosen": 0}), "refs": [{"type": "Use", "target": [0] * 32}],
         "evidence": "Inferred"},
    ]


# RFC 8032 section 7.1, TEST 1: one record is signed with the published key.
RFC8032_TEST1_SEED = bytes.fromhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")


def seeds(count):
    return [RFC8032_TEST1_SEED] + stream("quillmar crosscheck seed", count - 1)


def raw_public_key(private):
    return private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def signed_records():
    fields_list = sample_records()
    out = []
    for fields, seed in zip(fields_list, seeds(len(fields_list))):
        private = Ed25519PrivateKey.from_private_bytes(seed)
        public = raw_public_key(private)
        message = signing_form(fields)
        sig = private.sign(message)
        content = body(fields)
        content["author"]["signature"] = {"key_id": public.hex(), "sig": digest_json(sig)}
        stored = dict(content, id=digest_json(hashlib.sha256(canonical(content)).digest()))
        out.append({"seed": seed.hex(), "public_key": public.hex(), "signing_form": message.decode("utf-8"),
                    "signature": sig.hex(), "stored": stored})
    return out


def build():
    return {
        "about": "made by make_ed25519_crosscheck.py with hashlib, json and the cryptography package",
        "domain": DOMAIN,
        "records": signed_records(),
        "torsion_encodings": torsion_encodings(),
        "decoding": decoding_cases(),
    }


def render(data):
    return json.dumps(data, indent=1, ensure_ascii=False) + "\n"


# ---- the live reverse check ----------------------------------------------------------------------


def verify_file(path):
    """One line per record: "ok" when cryptography accepts its signature over its signing form."""
    for record in json.loads(pathlib.Path(path).read_text(encoding="utf-8")):
        signature = record["author"]["signature"]
        public = Ed25519PublicKey.from_public_bytes(bytes.fromhex(signature["key_id"]))
        try:
            public.verify(bytes(signature["sig"]), signing_form(record))
            print("ok")
        except InvalidSignature:
            print("bad")


def main(argv):
    if len(argv) == 3 and argv[1] == "--verify":
        verify_file(argv[2])
        return 0
    out = pathlib.Path(argv[1]) if len(argv) == 2 else OUT
    out.write_text(render(build()), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
