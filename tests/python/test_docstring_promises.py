"""What the docstrings of `Writer`, `default_rules`, `read`, `validate`, `Report`, `Receipt` and
`Record` say is accepted, refused, committed and rejected, or returned, tried one case at a time:
each case names the docstring sentence it holds to."""

import json

import pytest

import quillmar
from corpus import CORPUS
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


# ---- read, validate and what they return ------------------------------------------------------------

CLEAN = (CORPUS / "clean__evolution.receipt.json").read_bytes()
INVALID = (CORPUS / "evolution__payload_resealed.receipt.json").read_bytes()


def first_candidate(data):
    return next(r.id for r in quillmar.read(data).records if r.kind == "Candidate")


# (docstring sentence, call, expected: a value the call returns, or the exception type)
RECEIPT_PROMISES = [
    ("validate: `data` must be `bytes`", lambda: quillmar.validate(CLEAN).status, "clean"),
    ("validate: a `bytearray`, `memoryview` or `str` raises `TypeError`", lambda: quillmar.validate(bytearray(CLEAN)),
     TypeError),
    ("validate: a `bytearray`, `memoryview` or `str` raises `TypeError`", lambda: quillmar.validate(memoryview(CLEAN)),
     TypeError),
    ("validate: a `bytearray`, `memoryview` or `str` raises `TypeError`", lambda: quillmar.validate(CLEAN.decode()),
     TypeError),
    ("validate: it never raises for an invalid receipt", lambda: quillmar.validate(b"[1,").status, "invalid"),
    ("validate: an unknown id is reported with status `Unknown`, never raised",
     lambda: quillmar.validate(CLEAN, ["no-such-profile"]).profiles[-1]["status"], "Unknown"),
    ("validate: any other value raises `ValueError`", lambda: quillmar.validate(CLEAN, b"quillmar-core-v1"), ValueError),
    ("validate: any other value raises `ValueError`", lambda: quillmar.validate(CLEAN, ["quillmar-core-v1", 1]),
     ValueError),
    ("validate: a `witnesses` count above `len(witness_keys)` raises `ValueError`",
     lambda: quillmar.validate(CLEAN, witnesses=1), ValueError),
    ("validate: a malformed hash raises `ValueError`", lambda: quillmar.validate(CLEAN, head="AB" * 32), ValueError),
    ("read: `data` must be `bytes` (else `TypeError`)", lambda: quillmar.read(bytearray(CLEAN)), TypeError),
    ("read: raises `ValueError` if the bytes are not a parseable receipt", lambda: quillmar.read(b"{}"), ValueError),
    ("Report.problem: a report with a problem has no `reason` and evaluates no profiles",
     lambda: (lambda r: (r.status, r.reason, r.profiles, r.problem is not None))(
         quillmar.validate(b"{}", "quillmar-core-v1")), ("invalid", None, [], True)),
    ("Report.problem: a size ... limit exceeded", lambda: quillmar.validate(b" " * (64 * 2**20 + 1)).problem.startswith(
        "receipt exceeds size limit"), True),
    ("Report.spec_version: empty string if unparseable", lambda: quillmar.validate(b"{").spec_version, ""),
    ("Report.spec_version: empty too for bytes over the size limit",
     lambda: quillmar.validate(b" " * (64 * 2**20 + 1)).spec_version, ""),
    ("Receipt: queries raise `ValueError` if it does not verify",
     lambda: quillmar.read(INVALID).frontier(), ValueError),
    ("Receipt: ... for an `id` that is not 64 lowercase hex characters",
     lambda: quillmar.read(CLEAN).descent(first_candidate(CLEAN).upper()), ValueError),
    ("Receipt: ... for an `id` that is not 64 lowercase hex characters",
     lambda: quillmar.read(CLEAN).descent(first_candidate(CLEAN)[:12]), ValueError),
    ("Receipt: ... an unknown or rejected record", lambda: quillmar.read(CLEAN).descent("ab" * 32), ValueError),
    ("Receipt: ... or a record of the wrong kind",
     lambda: quillmar.read(CLEAN).descent(quillmar.read(CLEAN).records[0].id), ValueError),
    ("Record.time: every record has its own: a commit's subject and its Verdict take two",
     lambda: [r.time for r in quillmar.read(CLEAN).records] == list(range(1, len(quillmar.read(CLEAN).records) + 1)),
     True),
]


@pytest.mark.parametrize("sentence, call, expected", RECEIPT_PROMISES, ids=[c[0] for c in RECEIPT_PROMISES])
def test_read_validate_and_their_values(sentence, call, expected):
    if isinstance(expected, type):
        with pytest.raises(expected):
            call()
        return
    assert call() == expected, sentence


def test_payload_json_replaces_bytes_that_are_not_utf8_and_keeps_data_as_recorded():
    receipt = json.loads(CLEAN)
    record = receipt["records"][0]
    record["data"] = list(b'{"objective":"a\xffb"}')
    got = quillmar.read(json.dumps(receipt).encode()).records[0].payload_json
    assert got == '{"objective":"a\ufffdb"}'
