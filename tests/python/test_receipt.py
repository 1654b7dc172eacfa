"""`quillmar.read`, the `Receipt` it returns and the `Record` views of its records, checked against
the receipt's JSON as Python's own json module reads it; and the conventions every value class of
the module keeps (no constructor, final, read-only, signatures and docstrings from the stub)."""

import ast
import inspect
import json
import pathlib

import pytest

import quillmar
from corpus import CORPUS, NAMES, receipt_bytes

SIGNED = "clean__profile_declared_core"
CLEAN = "clean__evolution"
STUB_PATH = pathlib.Path(quillmar.__file__).with_name("__init__.pyi")


def hex_of(byte_list):
    return bytes(byte_list).hex()


def receipt_json(name):
    return json.loads(receipt_bytes(name))


# ---- read -------------------------------------------------------------------------------------------


@pytest.mark.parametrize("data", ["{}", bytearray(b"{}"), memoryview(b"{}"), None, 0])
def test_read_takes_bytes_only(data):
    with pytest.raises(TypeError):
        quillmar.read(data)


@pytest.mark.parametrize(
    "data",
    [b"", b"\x8f\x00random", b"[]", b'{"spec_version":"0.4"}', b"[" * 500 + b"]" * 500,
     receipt_bytes(CLEAN)[:-1], receipt_bytes(CLEAN) + b"x", b"\xef\xbb\xbf" + receipt_bytes(CLEAN)],
    ids=["empty", "random", "array", "missing-members", "nested-past-128", "truncated", "trailing-byte",
         "byte-order-mark"],
)
def test_read_refuses_what_is_not_a_receipt_with_value_error(data):
    with pytest.raises(ValueError) as excinfo:
        quillmar.read(data)
    assert str(excinfo.value).startswith("not a parseable receipt: ")
    assert len(str(excinfo.value)) > len("not a parseable receipt: ")


def reshaped(name, change):
    receipt = receipt_json(name)
    change(receipt)
    return receipt


@pytest.mark.parametrize(
    "document",
    [
        # Any version reads: only validation decides which it supports.
        reshaped(CLEAN, lambda r: r.update(spec_version="99.1-unknown")),
        reshaped(CLEAN, lambda r: r.update(profiles=[])),
        # Members in another order, with whitespace.
        dict(reversed(list(receipt_json(CLEAN).items()))),
    ],
    ids=["unknown-version", "empty-profiles", "members-reordered"],
)
def test_read_takes_any_version_any_member_order_and_empty_profiles(document):
    data = json.dumps(document, indent=3).encode()
    receipt = quillmar.read(data)
    assert receipt.spec_version == document["spec_version"]
    assert [r.id for r in receipt.records] == [hex_of(r["id"]) for r in document["records"]]


def test_read_does_not_verify():
    # Replay fails for this receipt, but it reads: reading is no decision.
    receipt = quillmar.read(receipt_bytes("evolution__payload_resealed"))
    assert len(receipt) == len(receipt_json("evolution__payload_resealed")["records"])


@pytest.mark.parametrize("name", [CLEAN, SIGNED, "tainted__delivery_retracted_candidate"])
def test_receipt_shows_every_record_as_the_json_holds_it(name):
    document = receipt_json(name)
    receipt = quillmar.read(receipt_bytes(name))
    assert receipt.spec_version == document["spec_version"]
    assert len(receipt) == len(receipt.records) == len(document["records"])
    for record, want in zip(receipt.records, document["records"]):
        assert isinstance(record, quillmar.Record)
        assert record.id == hex_of(want["id"])
        assert record.kind == want["kind"]
        assert record.time == want["time"]
        assert record.author_id == want["author"]["id"]
        assert record.author_type == want["author"]["type"]
        assert record.signed == (want["author"]["signature"] is not None)
        assert record.evidence == want["evidence"]
        assert record.schema == hex_of(want["schema"])
        assert record.refs == [{"type": ref["type"], "target": hex_of(ref["target"])} for ref in want["refs"]]
        assert record.payload_json == bytes(want["data"]).decode("utf-8")
        assert repr(record) == f'Record(kind="{want["kind"]}", time={want["time"]}, id={hex_of(want["id"])[:12]}...)'


def test_signed_records_show_as_signed():
    records = quillmar.read(receipt_bytes(SIGNED)).records
    assert {r.kind for r in records if r.signed} and not any(r.signed for r in records if r.kind == "Verdict")


@pytest.mark.parametrize(
    "data, shown",
    [
        (b'{"a":"\xff"}', '{"a":"\ufffd"}'),
        (b'{"a":"caf\xc3"}', '{"a":"caf\ufffd"}'),
        (b"\xed\xa0\x80", "\ufffd\ufffd\ufffd"),  # an encoded surrogate is no UTF-8
        ("{\"a\":\"café — ok\"}".encode(), "{\"a\":\"café — ok\"}"),
    ],
    ids=["lone-ff", "cut-sequence", "surrogate", "valid-non-ascii"],
)
def test_payload_json_replaces_invalid_utf8(data, shown):
    receipt = reshaped(CLEAN, lambda r: r["records"][0].update(data=list(data)))
    record = quillmar.read(json.dumps(receipt).encode()).records[0]
    assert record.payload_json == shown


def test_records_are_copies_the_caller_cannot_change():
    receipt = quillmar.read(receipt_bytes(CLEAN))
    first = receipt.records
    first.clear()
    refs = receipt.records[2].refs
    refs.append({"type": "Cause", "target": "0" * 64})
    assert len(receipt.records) == len(receipt)
    assert receipt.records[2].refs == refs[:-1]


@pytest.mark.parametrize(
    "version, text",
    [("0.4", 'Receipt(spec_version="0.4", records={n})'), ('a"b', 'Receipt(spec_version="a\\"b", records={n})')],
)
def test_receipt_repr(version, text):
    document = reshaped(CLEAN, lambda r: r.update(spec_version=version))
    receipt = quillmar.read(json.dumps(document).encode())
    assert repr(receipt) == text.format(n=len(document["records"]))


def test_an_empty_receipt_has_no_records():
    document = reshaped(CLEAN, lambda r: r.update(records=[]))
    receipt = quillmar.read(json.dumps(document).encode())
    assert (len(receipt), receipt.records) == (0, [])


@pytest.mark.parametrize("name", NAMES[:: max(1, len(NAMES) // 25)])
def test_read_and_json_agree_on_record_count_across_the_corpus(name):
    try:
        document = json.loads(receipt_bytes(name))
        count = len(document["records"])
    except (ValueError, KeyError, TypeError):
        count = None
    try:
        got = len(quillmar.read(receipt_bytes(name)))
    except ValueError:
        got = None
    if got is not None:
        assert got == count


# ---- value-class conventions ---------------------------------------------------------------------------

def some_report():
    return quillmar.validate(receipt_bytes(CLEAN))


def some_receipt():
    return quillmar.read(receipt_bytes(CLEAN))


CLASSES = {"Report": (quillmar.Report, some_report), "Receipt": (quillmar.Receipt, some_receipt)}
ATTRIBUTES = {
    "Report": ["status", "is_clean", "reason", "problem", "spec_version", "record_count", "checked_records",
               "last_time", "head_hash", "rules_hash", "retracted", "tainted", "standing", "profiles",
               "requirements_met", "unmet", "ok"],
    "Receipt": ["spec_version", "records"],
}
METHODS = {"Report": [], "Receipt": ["descent", "descendants", "siblings", "frontier", "standing", "evidence",
                                     "selected"]}


@pytest.mark.parametrize("name", CLASSES)
def test_value_classes_have_no_constructor(name):
    cls = CLASSES[name][0]
    for construct in (lambda: cls(), lambda: cls(b"{}")):
        with pytest.raises(TypeError) as excinfo:
            construct()
        assert str(excinfo.value) == f"cannot create 'quillmar.{name}' instances"
    # Reaching around the call for a `__new__` is refused too (test_module covers every class).
    with pytest.raises(TypeError, match=rf"quillmar\.{name}\b"):
        cls.__new__(cls)


@pytest.mark.parametrize("name", CLASSES)
def test_value_classes_are_final_and_belong_to_the_module(name):
    cls = CLASSES[name][0]
    assert (cls.__module__, cls.__qualname__) == ("quillmar", name)
    with pytest.raises(TypeError, match="not an acceptable base type"):
        type("Derived", (cls,), {})
    with pytest.raises(TypeError, match=f"immutable type 'quillmar.{name}'"):
        cls.extra = 1


@pytest.mark.parametrize("name, attribute", [(n, a) for n in ATTRIBUTES for a in ATTRIBUTES[n]])
def test_value_attributes_are_read_only(name, attribute):
    obj = CLASSES[name][1]()
    before = getattr(obj, attribute)
    with pytest.raises(AttributeError):
        setattr(obj, attribute, before)
    with pytest.raises(AttributeError):
        delattr(obj, attribute)
    with pytest.raises(AttributeError):
        obj.not_an_attribute = 1


@pytest.mark.parametrize("name", CLASSES)
def test_value_classes_have_exactly_their_members(name):
    public = {n for n in dir(CLASSES[name][0]) if not n.startswith("_")}
    assert public == set(ATTRIBUTES[name]) | set(METHODS[name])


def stub_functions():
    """Every function of the stub by its dotted name: "read", "Receipt.descent", ..."""
    tree = ast.parse(STUB_PATH.read_text(encoding="utf-8"))
    found = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            found[node.name] = node
        elif isinstance(node, ast.ClassDef):
            found[node.name] = node
            for member in node.body:
                if isinstance(member, ast.FunctionDef):
                    found[f"{node.name}.{member.name}"] = member
    return found


def stub_signature(node):
    """The call signature the stub gives, as inspect prints it (without annotations); for a method,
    as its bound method has it (without self)."""
    args = node.args
    names = [a.arg for a in args.args if a.arg != "self"]
    defaults = [None] * (len(names) - len(args.defaults)) + args.defaults
    parts = [n if d is None else f"{n}={ast.unparse(d)}" for n, d in zip(names, defaults)]
    if args.kwonlyargs:
        parts.append("*")
        parts += [a.arg if d is None else f"{a.arg}={ast.unparse(d)}" for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return "(" + ", ".join(parts) + ")"


DOCUMENTED = ["read", "validate", "Report", "Receipt", *(f"Report.{a}" for a in ATTRIBUTES["Report"]),
              *(f"Receipt.{a}" for a in ATTRIBUTES["Receipt"]), *(f"Receipt.{m}" for m in METHODS["Receipt"])]


def live(dotted):
    obj = quillmar
    for part in dotted.split("."):
        obj = obj.__dict__[part] if isinstance(obj, type) else getattr(obj, part)
    return obj


def callable_of(dotted):
    """A function of the module, or a method bound to an instance."""
    if dotted.startswith("Receipt."):
        return getattr(some_receipt(), dotted.split(".")[1])
    return live(dotted)


@pytest.mark.parametrize("dotted", DOCUMENTED)
def test_docstrings_are_the_stubs(dotted):
    assert live(dotted).__doc__ == ast.get_docstring(stub_functions()[dotted])


@pytest.mark.parametrize("dotted", ["read", "validate", *(f"Receipt.{m}" for m in METHODS["Receipt"])])
def test_signatures_are_the_stubs(dotted):
    assert str(inspect.signature(callable_of(dotted))) == stub_signature(stub_functions()[dotted])


@pytest.mark.parametrize(
    "dotted, signature",
    [("read", "(data)"),
     ("validate", "(data, require_profile=None, *, rules_hash=None, head=None, checkpoint=None, log_key=None, "
                  "witness_keys=None, witnesses=0, origin=None, policy=None)"), ("Receipt.descent", "(self, /, id)"),
     ("Receipt.frontier", "(self, /)"), ("Receipt.selected", "(self, /, objective)")],
)
def test_signatures_are_as_documented(dotted, signature):
    # The class's own methods take the instance first, positionally, as every method of a builtin.
    assert str(inspect.signature(live(dotted))) == signature


def test_receipt_docstring_names_the_query_set_without_a_document_number():
    doc = quillmar.Receipt.__doc__
    assert "the named query set" in doc and "RFC" not in doc
    assert quillmar.Report.__text_signature__ is None and quillmar.Receipt.__text_signature__ is None


def test_undocumented_counters_have_no_docstring():
    for attribute in ("record_count", "checked_records", "last_time"):
        assert quillmar.Report.__dict__[attribute].__doc__ is None


def test_module_adds_functions_and_classes():
    assert callable(quillmar.read) and callable(quillmar.validate)
    assert isinstance(some_receipt(), quillmar.Receipt) and isinstance(some_report(), quillmar.Report)
