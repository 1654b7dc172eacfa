"""The binding layer under the module's classes and functions: conversions, argument parsing,
quoted values and the read-only Record class, through a test-only module built beside the tests
(`_quillmar_binding_probe`, never installed). `make test` points QUILLMAR_PROBE_DIR at it."""

import hashlib
import importlib.util
import inspect
import json
import os
import pathlib

import pytest


def load_probe():
    """Loads the probe from its file, leaving sys.path alone: the build tree beside it also holds a
    `quillmar` module, and the other tests must import the installed one."""
    probe_dir = os.environ.get("QUILLMAR_PROBE_DIR")
    if not probe_dir:
        pytest.skip("QUILLMAR_PROBE_DIR is not set (make test sets it)", allow_module_level=True)
    found = sorted(pathlib.Path(probe_dir).glob("_quillmar_binding_probe*.so"))
    assert found, f"no probe module in {probe_dir}"
    spec = importlib.util.spec_from_file_location("_quillmar_binding_probe", found[0])
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


probe = load_probe()


@pytest.mark.parametrize(
    "kind, value, expected",
    [
        ("bool", True, True),
        ("bool", False, False),
        ("bool", 1, TypeError),
        ("bool", 0, TypeError),
        ("bool", None, TypeError),
        ("bool", "true", TypeError),
        ("str", "caf\u00e9 \U0001f600", "caf\u00e9 \U0001f600"),
        ("str", "a\x00b", "a\x00b"),
        ("str", b"abc", TypeError),
        ("str", None, TypeError),
        ("bytes", b"\x00\xff", b"\x00\xff"),
        ("bytes", bytearray(b"x"), TypeError),
        ("bytes", "x", TypeError),
        ("u64", 0, 0),
        ("u64", 2**64 - 1, 2**64 - 1),
        ("u64", 2**64, OverflowError),
        ("u64", -1, OverflowError),
        ("u64", True, TypeError),
        ("u64", 1.0, TypeError),
        ("u64", "1", TypeError),
        ("u32", 2**32 - 1, 2**32 - 1),
        ("u32", 2**32, OverflowError),
        ("u8", 255, 255),
        ("u8", 256, OverflowError),
        ("u8", -1, OverflowError),
        ("i64", -(2**63), -(2**63)),
        ("i64", 2**63 - 1, 2**63 - 1),
        ("i64", 2**63, OverflowError),
        ("i64", -(2**63) - 1, OverflowError),
        ("i64", False, TypeError),
        ("str_list", ["a", "b"], ["a", "b"]),
        ("str_list", ("x",), ["x"]),
        ("str_list", [], []),
        ("str_list", "ab", TypeError),
        ("str_list", ["a", 1], TypeError),
        ("str_list", None, TypeError),
    ],
)
def test_conversions(kind, value, expected):
    if isinstance(expected, type) and issubclass(expected, Exception):
        with pytest.raises(expected):
            probe.convert(kind, value)
    else:
        got = probe.convert(kind, value)
        assert got == expected and type(got) is type(expected)


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        ((1,), {}, (1, None, False)),
        ((1, 2), {}, (1, 2, False)),
        ((1,), {"b": None, "flag": True}, (1, None, True)),
        ((), {"a": "x"}, ("x", None, False)),
        ((), {}, TypeError),  # missing a
        ((1, 2, True), {}, TypeError),  # flag is keyword-only
        ((1,), {"c": 3}, TypeError),  # unexpected keyword
        ((1,), {"a": 1}, TypeError),  # given twice
        ((1,), {"flag": 1}, TypeError),  # a flag must be a bool
        ((1,), {"flag": None}, TypeError),
    ],
)
def test_argument_parsing(args, kwargs, expected):
    if expected is TypeError:
        with pytest.raises(TypeError):
            probe.signature(*args, **kwargs)
    else:
        assert probe.signature(*args, **kwargs) == expected


def test_text_signatures():
    assert str(inspect.signature(probe.signature)) == "(a, b=None, *, flag=False)"
    assert str(inspect.signature(probe.convert)) == "(kind, value)"


@pytest.mark.parametrize(
    "value, expected",
    [("bob", '"bob"'), ('a"b', '"a\\"b"'), ("a\\b", '"a\\\\b"'), ("", '""'), ("caf\u00e9", '"caf\u00e9"')],
)
def test_quoted_values(value, expected):
    assert probe.quote(value) == expected


@pytest.mark.parametrize("control", ["\n", "\t", "\r", "\x00", "\x01", "\x1f"])
def test_quoted_values_escape_control_characters(control):
    quoted = probe.quote("a" + control + "b")
    assert quoted.startswith('"a\\') and quoted.endswith('b"')
    assert control not in quoted


def content_form(record_dict):
    """The record's content form, canonicalised independently (its keys and strings are ASCII)."""
    return json.dumps(record_dict, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


@pytest.mark.parametrize("signed", [False, True])
def test_record_view(signed):
    r = probe.sample_record(signed)
    assert type(r).__name__ == "Record" and type(r).__module__ == "quillmar"
    assert (r.kind, r.time, r.author_id, r.author_type, r.signed, r.evidence) == (
        "Candidate", 9007199254740991, 'agent "7"', "Provider", signed, "Reported")
    space = hashlib.sha256(b"quillmar.default_space.v1").digest()
    assert r.schema == hashlib.sha256(b"quillmar.candidate.v1").hexdigest()
    assert r.refs == [{"type": "Cause", "target": "00" * 32}, {"type": "Use", "target": space.hex()}]
    assert json.loads(r.payload_json) == {"note": "caf\u00e9"}
    # The id is the SHA-256 of the content form, computed here from scratch.
    author = {"id": 'agent "7"', "type": "Provider"}
    if signed:
        author["signature"] = {"key_id": "c" * 64, "sig": [1] * 64}
    content = {
        "author": author, "data": list(r.payload_json.encode()), "evidence": "Reported", "kind": "Candidate",
        "refs": [{"target": [0] * 32, "type": "Cause"}, {"target": list(space), "type": "Use"}],
        "schema": list(hashlib.sha256(b"quillmar.candidate.v1").digest()), "space": list(space),
        "thread": list(space), "time": 9007199254740991,
    }
    assert r.id == hashlib.sha256(content_form(content)).hexdigest()
    assert repr(r) == f'Record(kind="Candidate", time=9007199254740991, id={r.id[:12]}...)'


def test_record_is_read_only_and_not_constructible():
    r = probe.sample_record(False)
    for name in ["id", "kind", "time", "author_id", "author_type", "signed", "evidence", "schema", "refs",
                 "payload_json"]:
        with pytest.raises(AttributeError):
            setattr(r, name, None)
    with pytest.raises(AttributeError):
        r.extra = 1
    with pytest.raises(TypeError, match=r"^cannot create 'quillmar\.Record' instances$"):
        type(r)()
    with pytest.raises(TypeError):
        type("Sub", (type(r),), {})
    # The refs list is a copy: changing it changes nothing the record holds.
    r.refs.append({"type": "Use"})
    assert len(r.refs) == 2


def test_an_instance_holding_python_objects_takes_part_in_collection():
    # A cycle through an instance (instance -> list -> instance) is freed by the collector only if
    # the instance reports what it holds and lets go of it when asked.
    import gc

    freed = []

    class Canary:
        def __del__(self):
            freed.append(True)

    items = [Canary()]
    holder = probe.hold(items)
    items.append(holder)
    assert holder.held is items
    assert gc.is_tracked(holder)
    del items, holder
    gc.collect()
    assert freed == [True]


def test_classes_belong_to_each_module_object():
    # Each load of the module makes its own classes, kept in that module's state.
    again = load_probe()
    assert again.Holder is not probe.Holder
    assert type(again.sample_record(False)) is again.Record
    assert type(probe.sample_record(False)) is probe.Record
