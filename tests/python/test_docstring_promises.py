"""What the docstrings of `Writer` and `default_rules` say is accepted, refused or committed and
rejected, tried one case at a time: each case names the docstring sentence it holds to."""

import json

import pytest

import quillmar
from writer_support import RULES, TREE

SHA256_TREE = "6ef19b41225c5369f1c104d45d8d85efa9b057b53b14b4b9b939dd74decc5321"
SAFE = 2**53 - 1


@pytest.fixture
def writer(tmp_path):
    return quillmar.Writer(str(tmp_path / "log"), RULES)


@pytest.fixture
def candidate(writer):
    return writer.candidate("agent", TREE).id


def payload(writer, commit):
    return json.loads(next(r for r in writer.records if r.id == commit.id).payload_json)


# (docstring sentence, call, expected: "accept", a reason code, or the exception type)
EVALUATE = [
    ("only 0 to 12 is accepted", dict(score=5, scale=12), "accept"),
    ("a record with a larger scale is committed and rejected", dict(score=5, scale=13), "InvalidPayload"),
    ("a record with a larger scale is committed and rejected", dict(score=5, scale=255), "InvalidPayload"),
    ("`scale` must be an int from 0 to 255 (else `OverflowError`)", dict(score=5, scale=256), OverflowError),
    ("`scale` must be an int from 0 to 255 (else `OverflowError`)", dict(score=5, scale=-1), OverflowError),
    ("a `score` beyond 2**53 - 1 in magnitude raises `ValueError`", dict(score=SAFE, scale=0), "accept"),
    ("a `score` beyond 2**53 - 1 in magnitude raises `ValueError`", dict(score=-SAFE, scale=0), "accept"),
    ("a `score` beyond 2**53 - 1 in magnitude raises `ValueError`", dict(score=SAFE + 1, scale=0), ValueError),
    ("a `score` beyond 2**53 - 1 in magnitude raises `ValueError`", dict(score=-SAFE - 1, scale=0), ValueError),
    ("`score` ... so it needs `scale`", dict(score=5), ValueError),
]


@pytest.mark.parametrize("sentence, arguments, expected", EVALUATE)
def test_evaluate_score_and_scale(writer, candidate, sentence, arguments, expected):
    if isinstance(expected, type):
        with pytest.raises(expected):
            writer.evaluate("evaluator", candidate, "ci", **arguments)
        return
    commit = writer.evaluate("evaluator", candidate, "ci", **arguments)
    assert (commit.reason or commit.result) == expected, sentence


def test_a_scale_without_a_score_is_not_recorded(writer, candidate):
    commit = writer.evaluate("evaluator", candidate, "ci", passed=True, scale=3)
    assert commit.accepted
    assert "3" not in json.dumps(payload(writer, commit)["outcome"])
    assert payload(writer, commit)["outcome"] == payload(writer, writer.evaluate("evaluator", candidate, "ci", passed=True))["outcome"]


@pytest.mark.parametrize("arguments, expected", [
    (dict(git_tree=TREE), "accept"),
    (dict(git_tree=SHA256_TREE, algo="sha256"), "accept"),
    (dict(git_tree=TREE.upper()), "SourceBindingInvalid"),
    (dict(git_tree=TREE[:-1]), "SourceBindingInvalid"),
    (dict(git_tree=TREE, algo="sha256"), "SourceBindingInvalid"),
    (dict(git_tree=TREE, git_commit="not a commit"), "SourceBindingInvalid"),
])
def test_candidate_git_ids_not_of_the_algorithms_form_are_committed_and_rejected(writer, arguments, expected):
    git_tree = arguments.pop("git_tree")
    before = len(writer.records)
    commit = writer.candidate("agent", git_tree, **arguments)
    assert (commit.reason or commit.result) == expected
    assert len(writer.records) == before + 2, "committed, with its Verdict"


@pytest.mark.parametrize("signer, ok", [
    ("ab" * 32, True),
    (bytes(range(32)), True),
    (("ab" * 32).upper(), False),
    ("ab" * 31, False),
    (bytes(31), False),
])
def test_signers_are_lowercase_hex_or_32_bytes(tmp_path, signer, ok):
    if ok:
        quillmar.Writer(str(tmp_path / "log"), RULES, signers={"agent": signer})
    else:
        with pytest.raises(ValueError):
            quillmar.Writer(str(tmp_path / "log"), RULES, signers={"agent": signer})


def test_a_pinned_actor_must_also_be_an_author():
    key = "ab" * 32
    assert quillmar.default_rules({"agent": "provider"}, author_keys={"agent": [key]})
    with pytest.raises(ValueError, match="no author binding"):
        quillmar.default_rules({"agent": "provider"}, author_keys={"other": [key]})
