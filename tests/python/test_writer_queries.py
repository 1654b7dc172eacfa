"""The Writer's lineage queries: answers as the query surface writes them, errors with their texts,
answers that follow the log as it grows, and the same answers from the Writer and from its exported
receipt (asked through a Receipt and through the command-line tool) over random logs."""

import json
import subprocess
import tempfile

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import quillmar
from cli_tool import CLI, requires_cli
from writer_support import OBJECTIVES, RULES, TREE, ZERO_ID, empty_ids, fast_tmp_root, random_step

ID_QUERIES = ["descent", "descendants", "siblings", "standing", "evidence"]


@pytest.fixture
def lineage(tmp_path):
    """Root R evaluated by E and chosen by S; continuation C from S with parent R; derivation D from R."""
    w = quillmar.Writer(str(tmp_path / "log"), RULES)
    ids = {}
    ids["request"] = w.request("user", "retry fetches").id
    ids["root"] = w.candidate("agent", TREE, artifacts=["sha256-bytes:" + "cd" * 32]).id
    ids["eval"] = w.evaluate("evaluator", ids["root"], "tests", passed=True).id
    ids["sel"] = w.select("user", "retry fetches", [ids["root"]], choose=[ids["root"]], uses_eval=[ids["eval"]]).id
    ids["cont"] = w.candidate("agent", TREE, continues=ids["sel"], parent=ids["root"]).id
    ids["deriv"] = w.candidate("agent", TREE, derives_from=[ids["root"]]).id
    ids["rejected"] = w.request("agent", "not a user").id
    assert not w.standing(ids["root"])["node"]["tainted"]
    return w, ids


def test_descent_of_a_continuation(lineage):
    w, ids = lineage
    answer = w.descent(ids["cont"])
    assert list(answer) == ["line", "target"]
    assert [(step["node"]["id"], step["via"]) for step in answer["line"]] == [
        (ids["sel"], "continuation-anchor"), (ids["root"], "parent")]
    # Node members in ascending name order, artifacts only where there are some.
    assert list(answer["line"][1]["node"]) == ["artifacts", "id", "kind", "retracted", "standing", "tainted"]
    assert answer["line"][1]["node"]["artifacts"] == [{"digest": "cd" * 32, "name": None, "scheme": "sha256-bytes"}]
    assert list(answer["target"]) == ["id", "kind", "retracted", "standing", "tainted"]


def test_descendants_and_frontier(lineage):
    w, ids = lineage
    assert [n["id"] for n in w.descendants(ids["root"])["descendants"]] == [ids["cont"], ids["deriv"]]
    assert [(f["node"]["id"], f["reason"]) for f in w.frontier()["frontier"]] == [
        (ids["cont"], "unconsidered"), (ids["deriv"], "unconsidered")]


def test_evidence_and_selected(lineage):
    w, ids = lineage
    rests_on = w.evidence(ids["cont"])["rests_on"]
    assert [(r["selection"]["id"], [e["outcome"] for e in r["evidence"]]) for r in rests_on] == [
        (ids["sel"], ["passed"])]
    assert [s["selection"]["id"] for s in w.selected("retry fetches")["selections"]] == [ids["sel"]]
    assert w.selected("Retry fetches") == {"objective": "Retry fetches", "selections": []}


@pytest.mark.parametrize(
    "query, target, message",
    [
        pytest.param("descent", "AB" * 32, 'invalid record id "' + "AB" * 32 + '"', id="upper-case-id"),
        pytest.param("standing", "ab" * 31, 'invalid record id "' + "ab" * 31 + '"', id="short-id"),
        pytest.param("descent", ZERO_ID, f"record {ZERO_ID} not found", id="unknown"),
        pytest.param("standing", "rejected", "record {} was rejected at commit", id="rejected"),
        pytest.param("descent", "sel", "record {} is not a Candidate", id="selection-is-no-candidate"),
        pytest.param("evidence", "request", "record {} is not a Candidate or Selection", id="request-no-evidence"),
    ],
)
def test_query_errors(lineage, query, target, message):
    w, ids = lineage
    target = ids.get(target, target)
    with pytest.raises(ValueError) as excinfo:
        getattr(w, query)(target)
    assert str(excinfo.value) == message.format(target)


def test_a_verdict_is_named_as_such(lineage):
    w, ids = lineage
    verdict = w.records[1].id
    with pytest.raises(ValueError) as excinfo:
        w.standing(verdict)
    assert str(excinfo.value) == f"record {verdict} is a Verdict"


def test_a_commit_between_two_queries_changes_the_answer(lineage):
    w, ids = lineage
    before = w.frontier()
    assert w.frontier() == before  # nothing committed: the same answer
    new = w.candidate("agent", TREE).id
    after = w.frontier()
    assert [f["node"]["id"] for f in after["frontier"]] == [f["node"]["id"] for f in before["frontier"]] + [new]
    retraction = w.retract("agent", ids["root"], "wrong tree")
    assert retraction.accepted
    assert w.standing(ids["root"])["node"]["retracted"] is True
    assert w.standing(ids["cont"])["node"]["tainted"] is False  # a continuation does not Use its parent
    assert w.descendants(ids["root"])["descendants"][0]["id"] == ids["cont"]


# ---- the same answers from the Writer and from its receipt --------------------------------------


def cli_answer(receipt_path, *query):
    run = subprocess.run([CLI, "query", receipt_path, *query], capture_output=True, text=True, timeout=60)
    if run.returncode == 0:
        return "answer", json.dumps(json.loads(run.stdout))
    return "error", run.stderr


def writer_answer(w, name, *args):
    """The answer of a Writer or a Receipt, as text, or its error."""
    try:
        return "answer", json.dumps(getattr(w, name)(*args))  # json.dumps keeps the dicts' member order
    except ValueError as e:
        return "error", str(e)


@requires_cli
@settings(max_examples=12, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.data(), steps=st.integers(min_value=1, max_value=14))
def test_writer_and_receipt_give_the_same_answers(data, steps):
    with tempfile.TemporaryDirectory(dir=fast_tmp_root()) as root:
        w = quillmar.Writer(f"{root}/log", RULES)
        ids = empty_ids()
        for _ in range(steps):
            random_step(w, data.draw, ids)
        receipt_path = f"{root}/receipt.json"
        with open(receipt_path, "wb") as f:
            f.write(w.receipt())
        receipt = quillmar.read(w.receipt())
        asked = [("frontier",)] + [("selected", o) for o in OBJECTIVES]
        subjects = [r.id for r in w.records[::2]]
        asked += [(q, data.draw(st.sampled_from(subjects))) for q in ID_QUERIES] if subjects else []
        for query in asked:
            mine = writer_answer(w, *query)
            assert writer_answer(receipt, *query) == mine, query
            theirs = cli_answer(receipt_path, *query)
            assert mine[0] == theirs[0], (query, mine, theirs)
            if mine[0] == "answer":
                assert mine[1] == theirs[1], query
            else:
                assert mine[1] in theirs[1], (query, mine, theirs)
