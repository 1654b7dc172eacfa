"""`quillmar rules hash`: rules parsing and the rules hash, against a canonical form computed here."""

import hashlib
import json
import random

import pytest
from hypothesis import given, settings, strategies as st

from cli_tool import CLI, requires_cli, run

KINDS = ["Request", "Action", "Response", "Result", "Summary", "Approval", "Capability", "Usage",
         "Refusal", "Verdict", "Plan", "Retraction", "Candidate", "Evaluation", "Selection", "Requirement"]
ROLES = ["User", "Provider", "System", "Executor", "Verifier"]
CLASSES = ["Deterministic", "Verified", "Reported", "Inferred", "Assumed"]
SUMMARIES = ["Procedure", "Pattern", "Lesson", "StateSnapshot"]
FIELDS = ["space", "kind_schema_map", "signature_required_kinds", "author_keys", "author_roles",
          "admin_retraction_actors", "allowed_summary_types", "evidence_thresholds", "max_context_records",
          "min_binding", "selection_requires_evaluation", "reaffirmation_actors", "max_considered",
          "selection_requires_approval", "reject_compromised_continuation"]
DEFAULTS = {"min_binding": "reported", "selection_requires_evaluation": True, "reaffirmation_actors": set(),
            "max_considered": 4096, "selection_requires_approval": False, "reject_compromised_continuation": False}


# The command-line tests: `make test` runs them again against the sanitizer build of the command.
pytestmark = [requires_cli, pytest.mark.cli]



def cli_hash(text):
    out = run("rules", "hash", stdin=text.encode())
    assert out.returncode == 0, out.stderr.decode()
    return out.stdout.decode().strip()


def cli_error(text):
    out = run("rules", "hash", stdin=text.encode())
    assert out.returncode == 1, out.stdout
    assert out.stdout == b""
    return out.stderr.decode()


# A rules model: sets as Python sets, maps as dicts, digests as tuples of 32 ints.
def canonical(model):
    """The serialised rules (all fifteen members, sets ascending) as canonical JSON text.
    Actor ids stay within the Basic Multilingual Plane below U+E000, where sort_keys agrees with
    canonical member order."""
    full = {**DEFAULTS, **model}
    value = {
        "space": list(full["space"]),
        "kind_schema_map": [[list(k), v] for k, v in sorted(full["kind_schema_map"].items())],
        "signature_required_kinds": sorted(full["signature_required_kinds"], key=KINDS.index),
        "author_keys": {a: [list(k) for k in sorted(keys)] for a, keys in full["author_keys"].items()},
        "author_roles": dict(full["author_roles"]),
        # Code point order is UTF-8 byte order.
        "admin_retraction_actors": sorted(full["admin_retraction_actors"]),
        "allowed_summary_types": sorted(full["allowed_summary_types"], key=SUMMARIES.index),
        "evidence_thresholds": dict(full["evidence_thresholds"]),
        "max_context_records": full["max_context_records"],
        "min_binding": full["min_binding"],
        "selection_requires_evaluation": full["selection_requires_evaluation"],
        "reaffirmation_actors": sorted(full["reaffirmation_actors"]),
        "max_considered": full["max_considered"],
        "selection_requires_approval": full["selection_requires_approval"],
        "reject_compromised_continuation": full["reject_compromised_continuation"],
    }
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def expected_hash(model):
    return hashlib.sha256(canonical(model).encode("utf-8")).hexdigest()


def shuffled(items, rnd):
    items = list(items)
    rnd.shuffle(items)
    return items


def member_text(name, value, rnd):
    """One member's JSON, with every set, pair list and map in a random order."""
    d = lambda x: json.dumps(list(x))
    s = lambda x: json.dumps(x, ensure_ascii=False)
    if name == "space":
        return d(value)
    if name == "kind_schema_map":
        return "[" + ",".join(f"[{d(k)},{s(v)}]" for k, v in shuffled(value.items(), rnd)) + "]"
    if name == "author_keys":
        return "{" + ",".join(
            f"{s(a)}:[" + ",".join(d(k) for k in shuffled(keys, rnd)) + "]" for a, keys in shuffled(value.items(), rnd)
        ) + "}"
    if name in ("author_roles", "evidence_thresholds"):
        return "{" + ",".join(f"{s(k)}:{s(v)}" for k, v in shuffled(value.items(), rnd)) + "}"
    if isinstance(value, set):
        return "[" + ",".join(s(x) for x in shuffled(value, rnd)) + "]"
    return s(value)


def object_text(model, rnd):
    return "{" + ",".join(f"{s}:{member_text(n, v, rnd)}" for n, v, s in
                          ((n, model[n], json.dumps(n)) for n in shuffled(model, rnd))) + "}"


def positional_text(model, rnd):
    full = {**DEFAULTS, **model}
    return "[" + ",".join(member_text(n, full[n], rnd) for n in FIELDS) + "]"


DIGESTS = st.tuples(*[st.integers(0, 255)] * 32)
ACTORS = st.text(alphabet="abAB_-.é\u0436 ", max_size=5)
U32 = st.integers(0, 2**32 - 1)
RULES = st.fixed_dictionaries(
    {
        "space": DIGESTS,
        "kind_schema_map": st.dictionaries(DIGESTS, st.sampled_from(KINDS), max_size=4),
        "signature_required_kinds": st.sets(st.sampled_from(KINDS)),
        "author_keys": st.dictionaries(ACTORS, st.sets(DIGESTS, max_size=3), max_size=3),
        "author_roles": st.dictionaries(ACTORS, st.sampled_from(ROLES), max_size=4),
        "admin_retraction_actors": st.sets(ACTORS, max_size=4),
        "allowed_summary_types": st.sets(st.sampled_from(SUMMARIES)),
        "evidence_thresholds": st.dictionaries(st.sampled_from(KINDS), st.sampled_from(CLASSES), max_size=5),
        "max_context_records": U32,
    },
    optional={
        "min_binding": st.sampled_from(["reported", "manifest"]),
        "selection_requires_evaluation": st.booleans(),
        "reaffirmation_actors": st.sets(ACTORS, max_size=4),
        "max_considered": U32,
        "selection_requires_approval": st.booleans(),
        "reject_compromised_continuation": st.booleans(),
    },
)


@settings(max_examples=80, deadline=None)
@given(model=RULES, rnd=st.randoms(use_true_random=False))
def test_reordering_never_changes_the_rules_hash(model, rnd):
    expected = expected_hash(model)
    texts = [object_text(model, rnd), object_text(model, rnd), positional_text(model, rnd)]
    for text in texts:
        assert cli_hash(text) == expected, text


SPACE = list(range(32))
MINIMAL = {
    "space": tuple(SPACE),
    "kind_schema_map": {tuple([1] * 32): "Candidate"},
    "signature_required_kinds": {"Candidate"},
    "author_keys": {"agent": {tuple([2] * 32)}},
    "author_roles": {"agent": "Provider"},
    "admin_retraction_actors": {"admin"},
    "allowed_summary_types": {"Lesson"},
    "evidence_thresholds": {"Candidate": "Reported"},
    "max_context_records": 200,
}


def minimal_members():
    rnd = random.Random(1)
    return {n: member_text(n, v, rnd) for n, v in MINIMAL.items()}


def text_of(members):
    return "{" + ",".join(f"{json.dumps(n)}:{v}" for n, v in members.items()) + "}"


def with_member(name, value):
    members = minimal_members()
    if value is None:
        del members[name]
    else:
        members[name] = value
    return text_of(members)


def test_required_members_only_hash_as_the_full_object_with_defaults():
    minimal = cli_hash(text_of(minimal_members()))
    assert minimal == expected_hash(MINIMAL)
    full = dict(minimal_members())
    full.update({"min_binding": '"reported"', "selection_requires_evaluation": "true", "reaffirmation_actors": "[]",
                 "max_considered": "4096", "selection_requires_approval": "false",
                 "reject_compromised_continuation": "false"})
    assert cli_hash(text_of(full)) == minimal
    # Any default changed changes the hash.
    for name, value in [("min_binding", '"manifest"'), ("selection_requires_evaluation", "false"),
                        ("reaffirmation_actors", '["x"]'), ("max_considered", "4095"),
                        ("selection_requires_approval", "true"), ("reject_compromised_continuation", "true")]:
        assert cli_hash(with_member(name, value)) != minimal, name


KIND_LIST = ", ".join(f"`{k}`" for k in KINDS)
FIELD_LIST = ", ".join(f"`{f}`" for f in FIELDS)
D3 = json.dumps([3] * 32)
POSITIONAL_15 = "[" + ",".join(minimal_members()[n] for n in FIELDS[:9]) + ',"manifest",false,[],1,true,true'


@pytest.mark.parametrize(
    "text, message, member",
    [
        (with_member("signature_required_kinds", '["Candidate","Candidate"]'), "duplicate set member", "signature_required_kinds"),
        (with_member("admin_retraction_actors", '["a","\\u0061"]'), "duplicate set member", "admin_retraction_actors"),
        (with_member("allowed_summary_types", '["Lesson","Pattern","Lesson"]'), "duplicate set member", "allowed_summary_types"),
        (with_member("reaffirmation_actors", '["r","r"]'), "duplicate set member", "reaffirmation_actors"),
        (with_member("kind_schema_map", f'[[{D3},"Plan"],[{D3},"Plan"]]'), "duplicate key in pair-encoded map", "kind_schema_map"),
        (with_member("kind_schema_map", f'[[{D3},"Plan"],[{D3},"Request"]]'), "duplicate key in pair-encoded map", "kind_schema_map"),
        (with_member("author_roles", '{"a":"User","a":"System"}'), "duplicate map key", "author_roles"),
        (with_member("evidence_thresholds", '{"Plan":"Assumed","Plan":"Assumed"}'), "duplicate map key", "evidence_thresholds"),
        (with_member("author_keys", '{"a":[],"a":[]}'), "duplicate author in author_keys", "author_keys"),
        (with_member("author_keys", f'{{"a":[{D3},{D3}]}}'), "duplicate key for author", "author_keys"),
        (with_member("signature_required_kinds", '"Candidate"'),
         'invalid type: string "Candidate", expected a sequence with unique members', "signature_required_kinds"),
        (with_member("kind_schema_map", "{}"), "invalid type: map, expected a sequence of unique [key, value] pairs", "kind_schema_map"),
        (with_member("author_roles", "[]"), "invalid type: sequence, expected a JSON object with unique keys", "author_roles"),
        (with_member("evidence_thresholds", "null"), "invalid type: null, expected a JSON object with unique keys", "evidence_thresholds"),
        (with_member("author_keys", "[]"),
         "invalid type: sequence, expected an actor-key object with unique actors and keys", "author_keys"),
        (with_member("min_binding", '"Manifest"'), "unknown variant `Manifest`, expected one of `reported`, `manifest`", "min_binding"),
        (with_member("signature_required_kinds", '["candidate"]'), f"unknown variant `candidate`, expected one of {KIND_LIST}", "signature_required_kinds"),
        # A null for a defaulted member is an invalid type, never the default.
        (with_member("min_binding", "null"), "invalid type: null, expected a string", "min_binding"),
        (with_member("selection_requires_evaluation", "null"), "invalid type: null, expected a boolean", "selection_requires_evaluation"),
        (with_member("reaffirmation_actors", "null"), "invalid type: null, expected a sequence with unique members", "reaffirmation_actors"),
        (with_member("max_considered", "null"), "invalid type: null, expected u32", "max_considered"),
        (with_member("max_context_records", "4294967296"), "invalid value: integer `4294967296`, expected u32", "max_context_records"),
        (with_member("max_context_records", "-3"), "invalid value: integer `-3`, expected u32", "max_context_records"),
        (with_member("space", None), "missing field `space`", None),
        (text_of({k: v for k, v in minimal_members().items() if k not in ("evidence_thresholds", "author_keys")}),
         "missing field `author_keys`", None),
        (text_of(minimal_members())[:-1] + ',"space":' + json.dumps(SPACE) + "}", "duplicate field `space`", None),
        (with_member("spaces", "1"), f"unknown field `spaces`, expected one of {FIELD_LIST}", None),
        ('"rules"', 'invalid type: string "rules", expected struct VerifierRules', None),
        ("[" + ",".join(minimal_members()[n] for n in FIELDS[:8]) + "]",
         "invalid length 8, expected struct VerifierRules with 15 elements", None),
        (POSITIONAL_15 + ",0]", "invalid length 16, expected struct VerifierRules with 15 elements", None),
        ("[" + ",".join(minimal_members()[n] for n in FIELDS[:9]) + ",null]", "invalid type: null, expected a string", "min_binding"),
    ],
)
def test_refused_rules(text, message, member):
    # A fault within a member names it; a fault of the document as a whole names what it concerns.
    concerning = f" in `{member}`" if member else ""
    assert cli_error(text) == f"quillmar: invalid rules JSON: {message}{concerning}\n"


def test_positional_forms_of_nine_and_fifteen():
    nine = "[" + ",".join(minimal_members()[n] for n in FIELDS[:9]) + "]"
    assert cli_hash(nine) == expected_hash(MINIMAL)
    fifteen = {**MINIMAL, "min_binding": "manifest", "selection_requires_evaluation": False,
               "reaffirmation_actors": set(), "max_considered": 1, "selection_requires_approval": True,
               "reject_compromised_continuation": True}
    assert cli_hash(POSITIONAL_15 + "]") == expected_hash(fifteen)


def test_file_argument_and_io_errors(tmp_path):
    path = tmp_path / "rules.json"
    path.write_text(text_of(minimal_members()))
    by_file = run("rules", "hash", path)
    assert by_file.returncode == 0
    assert by_file.stdout.decode() == expected_hash(MINIMAL) + "\n"
    assert run("rules", "hash", "-", stdin=path.read_bytes()).stdout == by_file.stdout
    missing = run("rules", "hash", tmp_path / "missing.json")
    assert missing.returncode == 2
    assert b"No such file or directory" in missing.stderr
    for args in [["rules"], ["rules", "hashes"], ["rules", "hash", "a", "b"]]:
        out = run(*args)
        assert out.returncode == 2
        assert b"usage" in out.stderr
