"""Any bytes in, a report out: truncated, mutated, oversized, deeply nested and random inputs never
crash, hang or raise from `validate`, and `read` raises nothing but ValueError for them."""

import json

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import quillmar
from corpus import NAMES, receipt_bytes

# The smaller receipts of the corpus, as seeds to cut and mutate.
SEEDS = sorted((receipt_bytes(n) for n in NAMES), key=len)[:40]
PROFILES = ["quillmar-core-v1", "quillmar-core-signed-v1", "delivery-receipt-v1"]
# Canonical bytes, so the edits below find the members they look for.
CANONICAL = receipt_bytes("clean__evolution")
BOUNDED = settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])


def check(data):
    """What every input must give: a Report whose fields hang together, and from `read` either a
    Receipt or ValueError."""
    report = quillmar.validate(data, require_profile=PROFILES)
    assert report.status in ("clean", "tainted", "invalid")
    assert report.is_clean == (report.status == "clean")
    if report.problem is not None:
        assert report.status == "invalid" and report.reason is None and report.profiles == []
        assert report.record_count == 0
    else:
        assert report.checked_records <= report.record_count
        # Declared results first, then each requested id not declared, each id once.
        ids = [p["id"] for p in report.profiles]
        declared = [p["declared"] for p in report.profiles]
        assert set(PROFILES) <= set(ids) and len(ids) == len(set(ids))
        assert declared == sorted(declared, reverse=True)
    if report.reason is not None:
        assert report.status == "invalid"
    str(report), repr(report), report.standing
    try:
        receipt = quillmar.read(data)
    except ValueError as e:
        assert str(e).startswith("not a parseable receipt: ")
        # What does not read cannot validate: refused from its size, or unparseable.
        assert report.problem is not None
        assert report.problem.startswith(("unparseable receipt: ", "receipt exceeds size limit ("))
    else:
        assert len(receipt) == len(receipt.records)
        [(r.payload_json, r.refs, repr(r)) for r in receipt.records]
    return report


@BOUNDED
@given(seed=st.sampled_from(SEEDS), cut=st.floats(min_value=0, max_value=1, exclude_max=True))
def test_truncated_receipts(seed, cut):
    report = check(seed[: int(len(seed) * cut)])
    assert report.status == "invalid"


@BOUNDED
@given(seed=st.sampled_from(SEEDS), edits=st.lists(st.tuples(st.floats(0, 1, exclude_max=True),
                                                               st.integers(0, 255)), min_size=1, max_size=8))
def test_mutated_receipts(seed, edits):
    data = bytearray(seed)
    for where, byte in edits:
        data[int(where * len(data))] = byte
    check(bytes(data))


@BOUNDED
@given(data=st.binary(max_size=4096))
def test_random_bytes(data):
    assert check(data).status == "invalid"


@BOUNDED
@given(prefix=st.text(alphabet='[{"a:1,', max_size=64), depth=st.integers(1, 20000), closer=st.sampled_from(["]", "}", ""]))
def test_deep_and_unbalanced_nesting(prefix, depth, closer):
    check((prefix + "[" * depth + closer * depth).encode())


@pytest.mark.parametrize("depth", [127, 128, 129, 100_000])
def test_nesting_around_the_limit_in_a_member(depth):
    # Nesting inside a member the receipt does have: the reader's depth limit, not a stack.
    receipt = json.loads(CANONICAL)
    text = json.dumps(receipt)
    deep = text.replace('"rules": {', '"rules": {"nested": ' + "[" * depth + "]" * depth + ", ", 1)
    report = check(deep.encode())
    assert report.status == "invalid" and report.problem.startswith("unparseable receipt: ")


@pytest.mark.parametrize(
    "make",
    [
        lambda seed: seed + b" " * (64 * 2**20 + 1 - len(seed)),          # one byte over the limit
        lambda seed: b"[" * (64 * 2**20 + 1),
        lambda seed: seed.replace(b'"records":[', b'"records":[' + b"[]," * 2_000_000, 1),
        lambda seed: seed.replace(b'"data":[', b'"data":[' + b"1," * 5_000_000, 1),
    ],
    ids=["over-size-limit", "over-size-nesting", "two-million-bad-records", "huge-payload"],
)
def test_oversized_inputs(make):
    data = make(CANONICAL)
    assert data != CANONICAL
    check(data)
