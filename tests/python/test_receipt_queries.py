"""The lineage queries of a `Receipt`: every query of the conformance corpus answers exactly (answers
as parsed JSON, errors as exact text), arguments are checked before anything is replayed, and a
receipt replays its records once, on its first query, whatever follows."""

import json

import pytest

import quillmar
from corpus import WITH_QUERIES, queries, receipt_bytes

EVOLUTION = "clean__evolution"
NOT_VERIFYING = "evolution__payload_resealed"  # reads, but its replay fails with RefUnresolved


def ask(receipt, case):
    method = getattr(receipt, case["query"])
    return method() if case["arg"] is None else method(case["arg"])


@pytest.mark.parametrize("name", WITH_QUERIES)
def test_every_corpus_query_answers_exactly(name):
    receipt = quillmar.read(receipt_bytes(name))
    for case in queries(name):
        if "answer" in case:
            answer = ask(receipt, case)
            assert answer == case["answer"], case
            # Keys in the answer's order, not only the same keys.
            assert json.dumps(answer) == json.dumps(case["answer"]), case
        else:
            with pytest.raises(ValueError) as excinfo:
                ask(receipt, case)
            assert str(excinfo.value) == case["error"], case
    assert receipt._query_contexts_built == 1


def test_the_corpus_has_queries():
    assert len(WITH_QUERIES) >= 40


def first_id(kind, name=EVOLUTION):
    return next(r.id for r in quillmar.read(receipt_bytes(name)).records if r.kind == kind)


# ---- arguments -----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "query, argument",
    [
        ("descent", "A" * 64),       # upper-case hex
        ("descendants", "a" * 63),   # too short
        ("siblings", "a" * 65),      # too long
        ("standing", "g" * 64),      # not hex
        ("evidence", ""),
        ("descent", " " + "a" * 63),
        ("descent", "a" * 62 + "\n"),
    ],
    ids=["upper-case", "short", "long", "not-hex", "empty", "leading-space", "newline"],
)
def test_an_invalid_id_raises_value_error_before_any_replay(query, argument):
    receipt = quillmar.read(receipt_bytes(NOT_VERIFYING))
    with pytest.raises(ValueError) as excinfo:
        getattr(receipt, query)(argument)
    assert str(excinfo.value) == f"invalid record id {json.dumps(argument)}"
    # The receipt does not verify, so a replay would have raised its own error instead.
    assert receipt._query_contexts_built == 0


@pytest.mark.parametrize(
    "call",
    [lambda r: r.descent(b"a" * 64), lambda r: r.descent(5), lambda r: r.selected(None), lambda r: r.descent(),
     lambda r: r.frontier("x"), lambda r: r.standing("a" * 64, "b"), lambda r: r.evidence(ident="a" * 64)],
    ids=["bytes-id", "int-id", "none-objective", "missing-id", "frontier-with-argument", "two-arguments",
         "unknown-keyword"],
)
def test_wrong_argument_types_and_counts_raise_type_error(call):
    receipt = quillmar.read(receipt_bytes(EVOLUTION))
    with pytest.raises(TypeError):
        call(receipt)
    assert receipt._query_contexts_built == 0


def test_ids_and_objectives_are_taken_by_keyword():
    receipt = quillmar.read(receipt_bytes(EVOLUTION))
    candidate = first_id("Candidate")
    assert receipt.descent(id=candidate) == receipt.descent(candidate)
    assert receipt.selected(objective="x") == {"objective": "x", "selections": []}


# ---- errors ---------------------------------------------------------------------------------------


def test_a_receipt_that_does_not_verify_raises_for_every_query():
    receipt = quillmar.read(receipt_bytes(NOT_VERIFYING))
    some_id = receipt.records[0].id
    for call in (lambda: receipt.frontier(), lambda: receipt.descent(some_id), lambda: receipt.selected("x")):
        with pytest.raises(ValueError) as excinfo:
            call()
        assert str(excinfo.value) == "log does not verify: Some(RefUnresolved)"
    # The failed replay is kept as well: it is not replayed for each query.
    assert receipt._query_contexts_built == 1


@pytest.mark.parametrize(
    "query, target, message",
    [
        ("descent", "0" * 64, "record {id} not found"),
        ("standing", "0" * 64, "record {id} not found"),
        ("descent", "Request", "record {id} is not a Candidate"),
        ("siblings", "Selection", "record {id} is not a Candidate"),
        ("evidence", "Request", "record {id} is not a Candidate or Selection"),
        ("descendants", "Verdict", "record {id} is a Verdict"),
    ],
)
def test_query_errors_raise_value_error_with_their_text(query, target, message):
    receipt = quillmar.read(receipt_bytes(EVOLUTION))
    ident = target if len(target) == 64 else first_id(target)
    with pytest.raises(ValueError) as excinfo:
        getattr(receipt, query)(ident)
    assert str(excinfo.value) == message.format(id=ident)


# ---- one replay per receipt ---------------------------------------------------------------------------


def test_a_receipt_replays_once_on_its_first_query_and_never_again():
    receipt = quillmar.read(receipt_bytes(EVOLUTION))
    assert receipt._query_contexts_built == 0
    len(receipt), receipt.records, repr(receipt)  # looking is no query
    assert receipt._query_contexts_built == 0
    candidate = first_id("Candidate")
    first = receipt.frontier()
    assert receipt._query_contexts_built == 1
    for _ in range(3):
        receipt.descent(candidate)
        receipt.descendants(candidate)
        receipt.siblings(candidate)
        receipt.standing(candidate)
        receipt.evidence(candidate)
        receipt.selected("anything")
        with pytest.raises(ValueError):
            receipt.descent("0" * 64)
    assert receipt.frontier() == first
    assert receipt._query_contexts_built == 1


def test_each_receipt_object_has_its_own_context():
    data = receipt_bytes(EVOLUTION)
    a, b = quillmar.read(data), quillmar.read(data)
    a.frontier()
    assert (a._query_contexts_built, b._query_contexts_built) == (1, 0)
    assert b.frontier() == a.frontier()


def test_answers_are_fresh_objects_each_time():
    receipt = quillmar.read(receipt_bytes(EVOLUTION))
    candidate = first_id("Candidate")
    answer = receipt.descent(candidate)
    expected = json.loads(json.dumps(answer))
    answer["target"]["id"] = "changed"
    answer["line"].clear()
    assert receipt.descent(candidate) == expected


def test_kept_answers_equal_a_fresh_receipts_answers_across_the_corpus():
    # What a kept context answers is what a receipt read anew answers: nothing of one query leaks
    # into the next.
    for name in WITH_QUERIES[:10]:
        kept = quillmar.read(receipt_bytes(name))
        for case in queries(name):
            if "answer" in case:
                assert ask(kept, case) == ask(quillmar.read(receipt_bytes(name)), case), (name, case)
