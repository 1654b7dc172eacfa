"""The quillmar command-line tool: canonical JSON from the shell."""

import json
import os
import pathlib
import subprocess

import pytest
from hypothesis import assume, given, settings, strategies as st

from cli_tool import CLI, requires_cli, run

DATA = pathlib.Path(__file__).resolve().parent.parent / "data"


# The command-line tests: `make test` runs them again against the sanitizer build of the command.
pytestmark = [requires_cli, pytest.mark.cli]



def test_version():
    out = run("--version")
    assert out.returncode == 0
    assert out.stdout.decode().split() == ["quillmar", "0.11.0"]


@pytest.mark.parametrize("name", sorted(p.stem for p in (DATA / "jcs" / "input").glob("*.json")))
def test_rfc8785_vectors(name, tmp_path):
    expected = (DATA / "jcs" / "output" / f"{name}.json").read_bytes()
    source = DATA / "jcs" / "input" / f"{name}.json"
    by_path = run("canon", str(source))
    assert by_path.returncode == 0, by_path.stderr
    assert by_path.stdout == expected
    by_stdin = run("canon", "-", stdin=source.read_bytes())
    assert by_stdin.stdout == expected
    assert run("canon", stdin=source.read_bytes()).stdout == expected


@pytest.mark.parametrize(
    "document, message",
    [
        (b"[9007199254740992]", "integer 9007199254740992 exceeds the I-JSON safe range required by JCS"),
        (b"-9007199254740992", "integer -9007199254740992 exceeds the I-JSON safe range required by JCS"),
        (b'{"a":1e20}', "number 100000000000000000000 would serialize as an integer outside the I-JSON safe range required by JCS"),
        (b"18446744073709551616", "number 18446744073709552000 would serialize as an integer outside the I-JSON safe range required by JCS"),
    ],
)
def test_not_canonicalizable_exits_1_with_the_exact_message(document, message):
    out = run("canon", stdin=document)
    assert out.returncode == 1
    assert out.stdout == b""
    assert out.stderr.decode() == "quillmar: " + message + "\n"


@pytest.mark.parametrize(
    "document",
    [b"", b"[1,]", b'{"a":1,"a":2}', b"[1] 2", b"[1,tru]", b'"\xff"', b"01", b"[" * 200 + b"]" * 200],
)
def test_malformed_exits_2(document):
    out = run("canon", stdin=document)
    assert out.returncode == 2
    assert out.stdout == b""
    assert b"malformed JSON" in out.stderr


def test_large_documents_by_file_and_stdin(tmp_path):
    # Large enough that a file is mapped rather than read and standard input outgrows its first buffer.
    doc = [{"data": list(range(256)) * 8, "id": i, "name": f"r\u00e9cord {i}", "z": None, "a": i % 2 == 0}
           for i in range(800)]
    text = json.dumps(doc, indent=2).encode()
    assert len(text) > 2 * 1024 * 1024
    expected = reference_canon(doc).encode()
    source = tmp_path / "big.json"
    source.write_bytes(text)
    assert run("canon", str(source)).stdout == expected
    assert run("canon", stdin=text).stdout == expected
    # A file whose length ends a page exactly still has its padding.
    exact = b" " * (4096 * 300 - len(b"[1,2]")) + b"[1,2]"
    source.write_bytes(exact)
    assert run("canon", str(source)).stdout == b"[1,2]"


# Two values without canonical form under keys that code point order and UTF-16 order sort apart:
# U+1F600 (D83D DE00) sorts before U+E000 in UTF-16, after it by code point. The message names the
# UTF-16-first, in a short document and in a list long enough to be read an element at a time.
UNSAFE = "integer 9007199254740993 exceeds the I-JSON safe range required by JCS"
BIG = "number 100000000000000000000 would serialize as an integer outside the I-JSON safe range required by JCS"


@pytest.mark.parametrize(
    "document, message",
    [
        ('{"\ue000": 1e20, "\U0001F600": 9007199254740993}', UNSAFE),
        ('{"\U0001F600": 9007199254740993, "\ue000": 1e20}', UNSAFE),
        ('{"a": [{"\uff61": [9007199254740993], "\U00010000": {"b": 1e20}}]}', BIG),
        ('{"\\ue000": 1e20, "\\ud83d\\ude00": 9007199254740993}', UNSAFE),  # keys as escapes
    ],
)
@pytest.mark.parametrize("long_list", [False, True])
def test_of_two_faults_the_first_in_utf16_order_is_reported(document, message, long_list, tmp_path):
    text = document.encode()
    if long_list:
        text = b"[" + b'{"b": [1, 2], "a": "x"}, ' * 60000 + text + b"]"
        assert len(text) > 1 << 20
    source = tmp_path / "doc.json"
    source.write_bytes(text)
    out = run("canon", str(source))
    assert out.returncode == 1
    assert out.stderr.decode() == "quillmar: " + message + "\n"


def test_unreadable_file_exits_2(tmp_path):
    out = run("canon", str(tmp_path / "missing.json"))
    assert out.returncode == 2
    assert b"missing.json" in out.stderr
    out = run("canon", str(tmp_path))  # a directory
    assert out.returncode == 2


def test_usage_errors_exit_2():
    assert run().returncode == 2
    assert run("nonsense").returncode == 2
    assert run("canon", "a", "b").returncode == 2


def utf16_sorted_items(obj):
    return sorted(obj.items(), key=lambda kv: kv[0].encode("utf-16-be"))


def reference_canon(value):
    """An independent canonical form for values without doubles: json.dumps for scalars, our
    own UTF-16 key order for objects."""
    if isinstance(value, dict):
        return "{" + ",".join(reference_canon(k) + ":" + reference_canon(v) for k, v in utf16_sorted_items(value)) + "}"
    if isinstance(value, list):
        return "[" + ",".join(reference_canon(v) for v in value) + "]"
    return json.dumps(value, ensure_ascii=False)


text = st.text(st.characters(blacklist_categories=("Cs",)), max_size=12)
scalars = st.none() | st.booleans() | st.integers(-(2**53) + 1, 2**53 - 1) | text
documents = st.recursive(
    scalars,
    lambda inner: st.lists(inner, max_size=5) | st.dictionaries(text, inner, max_size=5),
    max_leaves=30,
)


@settings(max_examples=60, deadline=None)
@given(documents)
def test_matches_independent_canonical_form(doc):
    source = json.dumps(doc, indent=1, ensure_ascii=True).encode()
    out = run("canon", stdin=source)
    assert out.returncode == 0, out.stderr
    assert out.stdout.decode("utf-8") == reference_canon(doc)


def as_read(literal):
    """An integer literal as the reader keeps it: within 64 bits an integer, beyond them a double."""
    n = int(literal)
    return n if -(2**63) <= n < 2**64 else float(n)


json_fragments = st.sampled_from(
    [b"{", b"}", b"[", b"]", b",", b":", b'"k"', b'"\\u00e9"', b'"\\ud83d\\ude00"', b'"\\ud800"', b"-0", b"1e400",
     b"18446744073709551616", b"0.1", b"true", b"nul", b" ", b"\n", b"\xff", b"\x00", b'"\\', b"01"]
)


@settings(max_examples=150, deadline=None)
@given(st.lists(json_fragments, max_size=25) | st.binary(max_size=64))
def test_arbitrary_input_never_crashes_and_output_is_a_fixed_point(pieces):
    data = b"".join(pieces) if isinstance(pieces, list) else pieces
    out = run("canon", stdin=data)
    assert out.returncode in (0, 1, 2), out
    if out.returncode == 0:
        # Canonical bytes are their own canonical form, and mean what the input meant.
        again = run("canon", stdin=out.stdout)
        assert again.returncode == 0 and again.stdout == out.stdout
        assert json.loads(out.stdout) == json.loads(data, parse_int=as_read)
    else:
        assert out.stdout == b"" and out.stderr


def ecmascript_number(x):
    """Number-to-String of ECMAScript, from Python's own shortest round-trip digits (repr)."""
    if x == 0:
        return "0"
    sign = "-" if x < 0 else ""
    mantissa, _, exponent = repr(abs(x)).partition("e")
    whole, _, fraction = mantissa.partition(".")
    digits = (whole + fraction).lstrip("0")
    # value = 0.digits * 10^n
    n = len(whole.lstrip("0")) if whole.strip("0") else -(len(fraction) - len(fraction.lstrip("0")))
    n += int(exponent or 0)
    digits = digits.rstrip("0")
    k = len(digits)
    if k <= n <= 21:
        text = digits + "0" * (n - k)
    elif 0 < n <= 21:
        text = digits[:n] + "." + digits[n:]
    elif -6 < n <= 0:
        text = "0." + "0" * -n + digits
    else:
        e = n - 1
        text = digits[0] + ("." + digits[1:] if k > 1 else "") + "e" + ("+" if e > 0 else "-") + str(abs(e))
    return sign + text


safe_doubles = st.floats(allow_nan=False, allow_infinity=False).filter(
    lambda x: not (9007199254740991 < abs(x) < 1e21))
short_decimals = st.builds(lambda m, k: m / 10**k, st.integers(-(2**52), 2**52), st.integers(0, 10))


@settings(max_examples=40, deadline=None)
@given(st.lists(safe_doubles | short_decimals, min_size=1, max_size=200))
def test_doubles_are_written_as_ecmascript_writes_them(values):
    out = run("canon", stdin=json.dumps(values).encode())
    assert out.returncode == 0, out.stderr
    assert out.stdout.decode() == "[" + ",".join(ecmascript_number(v) for v in values) + "]"


@pytest.mark.parametrize("value", [0.7, 7.0, 70.0, 0.07, -2.5, 0.1, 0.30000000000000004, 123.456, 1e-7, 1e-6,
                                   1.5e-6, 1e21, -1e22, 5e-324, 1.7976931348623157e308, 2.0**50 - 1, 2.0**50 + 0.5,
                                   9007199254740991.0, 12345678.9, -0.0])
def test_notable_doubles(value):
    out = run("canon", stdin=json.dumps([value]).encode())
    assert out.stdout.decode() == "[" + ecmascript_number(value) + "]"


@settings(max_examples=60, deadline=None)
@given(st.lists(st.from_regex(r"-?(0|[1-9][0-9]{0,24})\.[0-9]{1,30}(e-?[1-9][0-9]?)?", fullmatch=True),
                min_size=1, max_size=50))
def test_long_decimal_texts_read_as_their_nearest_double(texts):
    values = [float(t) for t in texts]
    assume(all(not (9007199254740991 < abs(v) < 1e21) for v in values))
    out = run("canon", stdin=("[" + ",".join(texts) + "]").encode())
    assert out.returncode == 0, out.stderr
    assert out.stdout.decode() == "[" + ",".join(ecmascript_number(v) for v in values) + "]"


def test_standard_input_is_read_from_where_it_stands(tmp_path):
    # A large file on standard input, its first bytes already consumed by someone else: only the
    # rest is the document (a mapped read from the file's start would see the garbage).
    source = tmp_path / "in.json"
    source.write_bytes(b"garbage!" + b" " * (2 * 1024 * 1024) + b'{"b":[1,2],"a":null}')
    fd = os.open(source, os.O_RDONLY)
    try:
        assert os.read(fd, 8) == b"garbage!"
        out = subprocess.run([CLI, "canon"], stdin=fd, capture_output=True, timeout=60)
    finally:
        os.close(fd)
    assert out.returncode == 0, out.stderr
    assert out.stdout == b'{"a":null,"b":[1,2]}'
