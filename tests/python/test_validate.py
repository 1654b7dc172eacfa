"""`quillmar.validate` and the `Report` it returns: every conformance receipt validates to its
expected report, the arguments are checked as documented, and validation never raises for bad
receipt bytes."""

import hashlib
import json
import threading

import pytest

import quillmar
from corpus import NAMES, differences, expected, receipt_bytes, text_lines

CORE = "quillmar-core-v1"
SIGNED = "quillmar-core-signed-v1"
DELIVERY = "delivery-receipt-v1"
CLEAN = "clean__evolution"
DECLARES_CORE = "clean__profile_declared_core"
TAINTED = "tainted__delivery_retracted_candidate"


def members(report):
    return {name: getattr(report, name) for name in
            ["status", "reason", "problem", "spec_version", "record_count", "checked_records", "last_time",
             "head_hash", "rules_hash", "retracted", "tainted", "standing", "profiles"]}


# ---- conformance ----------------------------------------------------------------------------------


@pytest.mark.parametrize("name", NAMES)
def test_every_corpus_receipt_validates_to_its_expected_report(name):
    want = expected(name)
    report = quillmar.validate(receipt_bytes(name), require_profile=want["require_profile"])
    assert differences(want, members(report)) == {}
    assert report.is_clean == (want["status"] == "clean")
    assert text_lines(str(report)) == text_lines(want["text"])


def test_the_corpus_is_present():
    assert len(NAMES) >= 170


# ---- the Python form of a report --------------------------------------------------------------------


def empty_receipt(spec_version="0.4", **extra):
    rules = json.loads(receipt_bytes(CLEAN))["rules"]
    return json.dumps({"spec_version": spec_version, "rules": rules, "records": [], **extra}).encode()


def test_an_empty_receipt_is_clean_with_the_hash_of_nothing():
    report = quillmar.validate(empty_receipt())
    assert (report.status, report.is_clean, report.record_count, report.last_time) == ("clean", True, 0, 0)
    assert report.head_hash == hashlib.sha256(b"").hexdigest()
    assert report.standing == {"compromised": [], "unsound": [], "restorations": {}}
    assert report.profiles == []


def test_profile_results_are_dicts_with_their_keys_in_order():
    report = quillmar.validate(receipt_bytes(CLEAN), require_profile=[CORE, "no-such-profile"])
    core, unknown = report.profiles
    assert list(core) == ["id", "hash", "status", "declared", "declaration_matches", "met", "clauses"]
    assert all(list(c) == ["id", "passed", "detail"] for c in core["clauses"])
    assert [c["id"] for c in core["clauses"]] == ["B1", "B2", "B3", "B4", "B5", "B6"]
    assert unknown == {"id": "no-such-profile", "hash": "0" * 64, "status": "Unknown", "declared": False,
                       "declaration_matches": None, "met": False, "clauses": []}


def test_standing_keys_are_in_order():
    report = quillmar.validate(receipt_bytes(TAINTED))
    assert list(report.standing) == ["compromised", "unsound", "restorations"]
    assert report.status == "tainted" and report.retracted


@pytest.mark.parametrize("name", [CLEAN, TAINTED, DECLARES_CORE, "evolution__payload_resealed"])
def test_hashes_agree_with_hashlib(name):
    # Head hash: SHA-256 of the record ids as stored, one after the other. Rules hash: SHA-256 of the
    # rules' canonical JSON, which for these rules (all members present; strings, integers, arrays and
    # objects only) is the sorted, compact JSON Python writes.
    document = json.loads(receipt_bytes(name))
    report = quillmar.validate(receipt_bytes(name))
    assert report.head_hash == hashlib.sha256(b"".join(bytes(r["id"]) for r in document["records"])).hexdigest()
    rules = json.dumps(document["rules"], sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()
    assert report.rules_hash == hashlib.sha256(rules).hexdigest()


@pytest.mark.parametrize(
    "data, text",
    [
        (receipt_bytes(CLEAN), 'Report(status="clean", records={n}, spec_version="0.4")'),
        (b"not json", 'Report(status="invalid", records=0, spec_version="")'),
        (empty_receipt("0.\n9"), 'Report(status="invalid", records=0, spec_version="0.\\n9")'),
    ],
    ids=["clean", "unparseable", "escaped-version"],
)
def test_repr(data, text):
    report = quillmar.validate(data)
    assert repr(report) == text.format(n=report.record_count)


def test_str_is_the_text_rendering_and_a_problem_report_has_zero_hashes():
    report = quillmar.validate(empty_receipt("9.9"))
    lines = str(report).split("\n")
    assert lines[0] == "status:          INVALID"
    assert lines[1] == 'problem:         unsupported spec version "9.9" (this validator implements "0.4" and validates 0.3, 0.4)'
    assert "head hash:       " + "0" * 64 in lines and "rules hash:      " + "0" * 64 in lines
    assert str(report).endswith("\n")


# ---- arguments ------------------------------------------------------------------------------------

REQUIRE_PROFILE_MESSAGE = "require_profile must be a profile id (str) or a list of ids"


@pytest.mark.parametrize(
    "require_profile, ids",
    [
        (None, [CORE]),                              # the declared one only
        (CORE, [CORE]),                              # requested and declared: one result
        ([CORE], [CORE]),
        ((DELIVERY, CORE, DELIVERY), [CORE, DELIVERY]),  # declared first, then each requested id once
        (["x", "x"], [CORE, "x"]),
        ([], [CORE]),
    ],
    ids=["none", "str", "list", "tuple-with-repeats", "unknown-twice", "empty-list"],
)
def test_requested_profiles_follow_the_declared_ones_each_once(require_profile, ids):
    report = quillmar.validate(receipt_bytes(DECLARES_CORE), require_profile=require_profile)
    assert [p["id"] for p in report.profiles] == ids
    assert [p["declared"] for p in report.profiles] == [True] + [False] * (len(ids) - 1)


@pytest.mark.parametrize(
    "require_profile",
    [5, 1.5, True, b"quillmar-core-v1", bytearray(b"x"), [CORE, 5], [None], [b"x"], {CORE: 1}, {CORE},
     (p for p in [CORE]), object()],
    ids=["int", "float", "bool", "bytes", "bytearray", "list-with-int", "list-with-none", "list-with-bytes", "dict",
         "set", "generator", "object"],
)
def test_any_other_require_profile_raises_value_error(require_profile):
    with pytest.raises(ValueError) as excinfo:
        quillmar.validate(receipt_bytes(CLEAN), require_profile=require_profile)
    assert str(excinfo.value) == REQUIRE_PROFILE_MESSAGE


@pytest.mark.parametrize("data", ["{}", bytearray(b"{}"), memoryview(b"{}"), None, 5])
def test_data_must_be_bytes(data):
    with pytest.raises(TypeError):
        quillmar.validate(data)


@pytest.mark.parametrize(
    "call",
    [lambda v: v(), lambda v: v(b"{}", None, None), lambda v: v(b"{}", profiles=[CORE]),
     lambda v: v(b"{}", require_profile=None, data=b"{}")],
    ids=["no-data", "too-many", "unknown-keyword", "data-twice"],
)
def test_wrong_calls_raise_type_error(call):
    with pytest.raises(TypeError):
        call(quillmar.validate)


def test_keywords_are_accepted():
    report = quillmar.validate(data=receipt_bytes(CLEAN), require_profile=CORE)
    assert [p["id"] for p in report.profiles] == [CORE]


# ---- bad bytes are a report, never an exception -------------------------------------------------------


@pytest.mark.parametrize(
    "data, problem_start",
    [
        (b"", "unparseable receipt: "),
        (b"\x00\xff\xfe random", "unparseable receipt: "),
        (b"[" * 100_000, "unparseable receipt: "),
        (empty_receipt(extra=1), "unparseable receipt: "),
        (empty_receipt(profiles=[{"id": CORE, "version": 1}]), "unparseable receipt: "),
        (empty_receipt("0.3", profiles=[{"id": CORE, "version": 1, "hash": [0] * 32}]),
         'profile declarations require spec 0.4 or later (receipt declares "0.3")'),
        (empty_receipt(profiles=[{"id": "", "version": 1, "hash": [0] * 32}]), "profile declaration 0 has an empty id"),
    ],
    ids=["empty", "random", "deeply-nested", "extra-member", "profile-without-hash", "profiles-under-0.3",
         "empty-profile-id"],
)
def test_bad_receipts_give_invalid_reports_with_the_problem(data, problem_start):
    report = quillmar.validate(data, require_profile=[CORE, SIGNED, DELIVERY])
    assert (report.status, report.is_clean, report.reason) == ("invalid", False, None)
    assert report.problem.startswith(problem_start)
    # A problem report shows no profiles even when some were requested.
    assert report.profiles == []
    assert (report.record_count, report.checked_records, report.retracted, report.tainted) == (0, 0, [], [])


def test_a_receipt_at_the_size_limit_is_parsed_and_one_byte_more_is_not():
    limit = 67108864
    body = empty_receipt()
    at_limit = body + b" " * (limit - len(body))
    assert quillmar.validate(at_limit).status == "clean"
    over = quillmar.validate(at_limit + b" ")
    assert over.problem == f"receipt exceeds size limit ({limit + 1} > {limit} bytes)"
    assert over.spec_version == ""


def test_a_failing_replay_sets_the_reason_and_no_sets():
    report = quillmar.validate(receipt_bytes("evolution__payload_resealed"))
    assert (report.status, report.reason, report.problem) == ("invalid", "RefUnresolved", None)
    assert report.checked_records < report.record_count
    assert report.retracted == [] and report.tainted == []


# ---- threads ----------------------------------------------------------------------------------------


def test_threads_validating_at_once_get_the_reports_one_thread_gets():
    names = [CLEAN, TAINTED, DECLARES_CORE, "evolution__payload_resealed"]
    alone = {name: str(quillmar.validate(receipt_bytes(name), require_profile=DELIVERY)) for name in names}
    results, errors = {}, []

    def work(name, k):
        try:
            for _ in range(20):
                results[(name, k)] = str(quillmar.validate(receipt_bytes(name), require_profile=DELIVERY))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(name, k)) for name in names for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert all(text == alone[name] for (name, _), text in results.items())
