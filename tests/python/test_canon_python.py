"""The package's canonical JSON text of Python values (quillmar._canon), which the integrations
use for outputs and content digests: cross-checked against the core's own canonical writer, through
the command-line tool's `canon` (integers within the I-JSON range it keeps to) and through the
params of Actions a Writer records (integers over the whole 64-bit range), on edge cases and on
random documents."""

import hashlib
import json
import math
import random

import pytest

import quillmar
from cli_tool import requires_cli, run
from quillmar._canon import canonical_json, digest

EDGE_VALUES = [
    0.0, -0.0, 1.0, -1.5, 0.1, 1e-7, 1e-6, 1.234e-6, 1e21, 1e22, 9007199254740991.0, 4503599627370496.5,
    1.7976931348623157e308, 5e-324, -5e-324, 0.000001234, 100.5, 1e300, 3.14159,
    2**53 - 1, -(2**53 - 1), 0, -1, True, False, None,
    "", "plain", "quote\" backslash\\ slash/", "\b\f\n\r\t", "\u0000\u001f\u007f", "é ü 漢字 😀", "\u2028\u2029",
    {"b": 1, "a": 2, "": 3, "aa": 0, "A": 4}, {"\u00e9": 1, "\U0001f600": 2, "\uffff": 3, "z": 4},
    [], {}, [[[]]], {"nested": {"list": [1, 2.5, "x", None]}},
]


def random_value(rng, depth=0):
    kind = rng.randrange(8 if depth < 4 else 5)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind == 1:
        return rng.randrange(-(2**53) + 1, 2**53)
    if kind == 2:
        return rng.choice([rng.uniform(-1e6, 1e6), rng.random() * 10 ** rng.randrange(-30, 15),
                           struct_float(rng)])
    if kind in (3, 4):
        return "".join(chr(rng.choice([rng.randrange(0, 0x80), rng.randrange(0x80, 0xD800),
                                       rng.randrange(0xE000, 0x110000)])) for _ in range(rng.randrange(6)))
    if kind == 5:
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(4))]
    return {random_value_key(rng): random_value(rng, depth + 1) for _ in range(rng.randrange(4))}


def random_value_key(rng):
    return "".join(chr(rng.choice([rng.randrange(0x20, 0x80), rng.randrange(0xE000, 0x110000)])) for _ in range(3))


def struct_float(rng):
    while True:
        x = rng.choice([1, -1]) * math.ldexp(rng.random(), rng.randrange(-1070, 1020))
        # Whole numbers from 2**53 to 1e21 are written as integers, which the log refuses.
        if math.isfinite(x) and not (2**53 <= abs(x) < 1e21 and x == int(x)):
            return x


def cli_canon(value):
    out = run("canon", stdin=json.dumps(value, ensure_ascii=False).encode("utf-8"))
    assert out.returncode == 0, out.stderr
    return out.stdout.decode("utf-8").rstrip("\n")


@requires_cli
def test_edge_values_match_the_command_line_canon():
    assert canonical_json(EDGE_VALUES) == cli_canon(EDGE_VALUES)


@requires_cli
@pytest.mark.parametrize("seed", range(5))
def test_random_documents_match_the_command_line_canon(seed):
    rng = random.Random(seed)
    values = [random_value(rng) for _ in range(300)]
    assert canonical_json(values) == cli_canon(values)


def recorded_params(tmp_path, params):
    """The canonical text the core writes for `params` inside an Action's payload."""
    with quillmar.Writer(str(tmp_path / "log"), quillmar.default_rules({"alice": "user", "agent": "provider"})) as w:
        request = w.request("alice", "x").id
        w.capability("alice", "agent", "c")
        payload = w.action("agent", request, "c", params) and w.records[-2].payload_json
    # Members in canonical order: action_class, exec_mode, params, request_id, scope.
    return payload[payload.index('"params":') + len('"params":'):payload.index(',"request_id":')]


@pytest.mark.parametrize("seed", range(3))
def test_documents_match_the_params_the_writer_records(tmp_path, seed):
    rng = random.Random(100 + seed)
    values = EDGE_VALUES + [random_value(rng) for _ in range(200)]
    assert canonical_json(values) == recorded_params(tmp_path, values)


@requires_cli
@pytest.mark.parametrize("value", [2**53, -(2**53), 2**63, 1e20, 2.0**53, 123456789012345680000.0])
def test_numbers_beyond_the_integer_range_are_refused_as_the_core_refuses_them(value):
    with pytest.raises(ValueError, match="I-JSON"):
        canonical_json([value])
    assert run("canon", stdin=json.dumps([value]).encode()).returncode != 0


@pytest.mark.parametrize(
    "value, error",
    [
        (float("nan"), ValueError),
        (float("inf"), ValueError),
        (2**64, ValueError),
        (-(2**63) - 1, ValueError),
        ({1: "x"}, TypeError),
        (b"bytes", TypeError),
        ({"x": object()}, TypeError),
        ("\ud800", ValueError),
        ([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]], ValueError),
    ],
)
def test_values_the_log_cannot_hold_are_refused(value, error):
    with pytest.raises(error):
        canonical_json(value)


def test_digest_is_the_sha256_of_the_canonical_bytes():
    value = {"b": [1, 2.0], "a": "x"}
    expected = hashlib.sha256(b'{"a":"x","b":[1,2]}').hexdigest()
    assert digest(value) == "sha256:" + expected
    assert digest("text") == "sha256:" + hashlib.sha256(b'"text"').hexdigest()
