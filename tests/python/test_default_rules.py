"""default_rules: starter rules as JSON text, its refusals, its argument types, and its twin on the
command line, `quillmar rules init`, which prints the same text."""

import ast
import hashlib
import inspect
import json
import pathlib

import pytest

import quillmar
from cli_tool import requires_cli, run

KEY_LOW = "00112233445566778899001122334455667788990011223344556677889900aa"
KEY_HIGH = "ff112233445566778899001122334455667788990011223344556677889900aa"

FIELDS = [
    "space", "kind_schema_map", "signature_required_kinds", "author_keys", "author_roles",
    "admin_retraction_actors", "allowed_summary_types", "evidence_thresholds", "max_context_records",
    "min_binding", "selection_requires_evaluation", "reaffirmation_actors", "max_considered",
    "selection_requires_approval", "reject_compromised_continuation",
]

SCHEMAS = {
    "quillmar.request.v1": "Request",
    "quillmar.action.v1": "Action",
    "quillmar.response.v1": "Response",
    "quillmar.result.v1": "Result",
    "quillmar.result.external_receipt.v1": "Result",
    "quillmar.result.effect_confirmation.v1": "Result",
    "quillmar.summary.v1": "Summary",
    "quillmar.approval.v1": "Approval",
    "quillmar.capability.v1": "Capability",
    "quillmar.usage.v1": "Usage",
    "quillmar.refusal.v1": "Refusal",
    "quillmar.verdict.v1": "Verdict",
    "quillmar.plan.v1": "Plan",
    "quillmar.retraction.v1": "Retraction",
    "quillmar.candidate.v1": "Candidate",
    "quillmar.evaluation.v1": "Evaluation",
    "quillmar.evaluation.v2": "Evaluation",
    "quillmar.evaluation.attested.v1": "Evaluation",
    "quillmar.selection.v1": "Selection",
    "quillmar.requirement.v1": "Requirement",
}


def digest_ints(data):
    return list(hashlib.sha256(data).digest())


def rules_hash(text):
    """The rules hash from the standard library alone: these rules hold only integers and strings,
    whose canonical form is json.dumps with sorted keys, no spaces and no ASCII escaping (the
    tests' keys and actor ids are ASCII, so UTF-16 and code-point key order agree)."""
    canonical = json.dumps(json.loads(text), sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return hashlib.sha256(canonical.encode()).hexdigest()


# ---- refusals -----------------------------------------------------------------------------------

# (what, arguments, message): the first failing check decides.
REFUSALS = [
    ("no authors", dict(authors={}), "default_rules needs at least one author binding"),
    ("no authors, whatever else", dict(authors={}, admins=["x"], author_keys={"x": []}),
     "default_rules needs at least one author binding"),
    ("empty actor id", dict(authors={"": "user", "a": "bogus"}), "author id must be non-empty"),
    ("unknown role", dict(authors={"a": "admin"}), 'invalid role "admin" (user|provider|system|executor|verifier)'),
    ("role shown lower-cased", dict(authors={"a": "ADMIN"}),
     'invalid role "admin" (user|provider|system|executor|verifier)'),
    ("only ASCII letters fold", dict(authors={"a": "USÉR"}),
     'invalid role "usÉr" (user|provider|system|executor|verifier)'),
    ("actors in ascending order", dict(authors={"b": "first?", "a": "second?"}),
     'invalid role "second?" (user|provider|system|executor|verifier)'),
    ("unbound admin, quoted", dict(authors={"a": "user"}, admins=["a", 'b"c']),
     'admins entry "b\\"c" has no author binding; add it to authors'),
    ("admins before reaffirmers", dict(authors={"a": "user"}, admins=["x"], reaffirmers=["y"]),
     'admins entry "x" has no author binding; add it to authors'),
    ("unbound reaffirmer", dict(authors={"a": "user"}, reaffirmers=("y",)),
     'reaffirmers entry "y" has no author binding; add it to authors'),
    ("unbound pinned actor", dict(authors={"a": "user"}, author_keys={"z": [KEY_LOW]}),
     'author_keys entry "z" has no author binding; add it to authors'),
    ("no keys", dict(authors={"a": "user"}, author_keys={"a": []}), 'author_keys entry "a" lists no keys'),
    ("upper-case key", dict(authors={"a": "user"}, author_keys={"a": [KEY_LOW.upper()]}),
     'author_keys entry "a": a public key must be 64 lowercase hex characters'),
    ("short key", dict(authors={"a": "user"}, author_keys={"a": [KEY_LOW[2:]]}),
     'author_keys entry "a": a public key must be 64 lowercase hex characters'),
    ("pinned actors in ascending order", dict(authors={"a": "user", "b": "user"}, author_keys={"b": ["bad"], "a": []}),
     'author_keys entry "a" lists no keys'),
]


@pytest.mark.parametrize("what, kwargs, message", REFUSALS, ids=[c[0] for c in REFUSALS])
def test_refusals(what, kwargs, message):
    with pytest.raises(ValueError) as excinfo:
        quillmar.default_rules(**kwargs)
    assert str(excinfo.value) == message


# ---- argument types -----------------------------------------------------------------------------

AUTHORS = {"a": "user"}

# (what, arguments, exception)
WRONG_TYPES = [
    ("authors as pairs", dict(authors=[("a", "user")]), TypeError),
    ("authors None", dict(authors=None), TypeError),
    ("authors a str", dict(authors="a=user"), TypeError),
    ("actor not a str", dict(authors={1: "user"}), TypeError),
    ("role not a str", dict(authors={"a": None}), TypeError),
    ("max_context a str", dict(authors=AUTHORS, max_context="5"), TypeError),
    ("max_context a bool", dict(authors=AUTHORS, max_context=True), TypeError),
    ("max_context None", dict(authors=AUTHORS, max_context=None), TypeError),
    ("max_context a float", dict(authors=AUTHORS, max_context=5.0), TypeError),
    ("max_context negative", dict(authors=AUTHORS, max_context=-1), OverflowError),
    ("max_context above 32 bits", dict(authors=AUTHORS, max_context=2**32), OverflowError),
    ("admins a bare str", dict(authors=AUTHORS, admins="a"), TypeError),
    ("admins holding an int", dict(authors=AUTHORS, admins=["a", 1]), TypeError),
    ("reaffirmers a bare str", dict(authors=AUTHORS, reaffirmers="a"), TypeError),
    ("reaffirmers bytes", dict(authors=AUTHORS, reaffirmers=b"a"), TypeError),
    ("signed an int", dict(authors=AUTHORS, signed=1), TypeError),
    ("signed None", dict(authors=AUTHORS, signed=None), TypeError),
    ("author_keys a list", dict(authors=AUTHORS, author_keys=[("a", [KEY_LOW])]), TypeError),
    ("a key list as a bare str", dict(authors=AUTHORS, author_keys={"a": KEY_LOW}), TypeError),
    ("a key as bytes", dict(authors=AUTHORS, author_keys={"a": [bytes(32)]}), TypeError),
    ("pinned actor not a str", dict(authors=AUTHORS, author_keys={b"a": [KEY_LOW]}), TypeError),
    # Types are checked before any value: an empty authors dict is not reported first.
    ("types before values", dict(authors={}, signed="yes"), TypeError),
]


@pytest.mark.parametrize("what, kwargs, exception", WRONG_TYPES, ids=[c[0] for c in WRONG_TYPES])
def test_argument_types(what, kwargs, exception):
    with pytest.raises(exception):
        quillmar.default_rules(**kwargs)


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda f: f(), id="no arguments"),
        pytest.param(lambda f: f(AUTHORS, 200, None, None, False, None, None), id="too many"),
        pytest.param(lambda f: f(AUTHORS, admin=["a"]), id="unknown keyword"),
        pytest.param(lambda f: f(AUTHORS, authors=AUTHORS), id="given twice"),
    ],
)
def test_call_shape_errors_are_type_errors(call):
    with pytest.raises(TypeError):
        call(quillmar.default_rules)


def test_arguments_by_position_and_keyword_agree():
    by_keyword = quillmar.default_rules(authors=AUTHORS, max_context=5, admins=["a"], reaffirmers=["a"], signed=True,
                                        author_keys={"a": [KEY_LOW]})
    by_position = quillmar.default_rules(AUTHORS, 5, ["a"], ["a"], True, {"a": [KEY_LOW]})
    assert by_keyword == by_position


def test_none_is_the_default_for_the_optional_lists():
    assert quillmar.default_rules(AUTHORS, admins=None, reaffirmers=None, author_keys=None) == \
        quillmar.default_rules(AUTHORS)


def test_sequences_and_dict_subclasses_are_taken():
    class Roles(dict):
        pass

    text = quillmar.default_rules(Roles(a="user", b="provider"), admins=("a",), reaffirmers=["b", "b"],
                                  author_keys={"a": (KEY_LOW,)})
    assert text == quillmar.default_rules({"a": "user", "b": "provider"}, admins=["a"], reaffirmers=["b"],
                                          author_keys={"a": [KEY_LOW]})


# ---- the output ---------------------------------------------------------------------------------


def test_output_is_compact_with_members_in_field_order():
    text = quillmar.default_rules({"agent": "provider", "evaluator": "Provider"}, admins=["agent"])
    assert isinstance(text, str)
    assert text == json.dumps(json.loads(text), separators=(",", ":"), ensure_ascii=False)
    rules = json.loads(text)
    assert list(rules) == FIELDS
    assert rules["space"] == digest_ints(b"quillmar.default_space.v1")
    expected_map = sorted([digest_ints(name.encode()), kind] for name, kind in SCHEMAS.items())
    assert rules["kind_schema_map"] == expected_map
    assert rules["signature_required_kinds"] == []
    assert rules["author_keys"] == {}
    assert rules["author_roles"] == {"agent": "Provider", "evaluator": "Provider"}
    assert rules["admin_retraction_actors"] == ["agent"]
    assert rules["allowed_summary_types"] == ["Procedure", "Pattern", "Lesson", "StateSnapshot"]
    assert list(rules["evidence_thresholds"].items()) == [
        ("Candidate", "Reported"), ("Evaluation", "Reported"), ("Selection", "Inferred")]
    assert rules["max_context_records"] == 200
    assert rules["min_binding"] == "reported"
    assert rules["selection_requires_evaluation"] is True
    assert rules["reaffirmation_actors"] == []
    assert rules["max_considered"] == 4096
    assert rules["selection_requires_approval"] is False
    assert rules["reject_compromised_continuation"] is False


def test_options_reach_their_fields():
    text = quillmar.default_rules(
        {"z": "user", "m": "SYSTEM", "a": "executor"},
        max_context=4294967295,
        admins=["z", "a", "z"],
        reaffirmers=["m"],
        signed=True,
        # Surrounding whitespace is dropped and a repeated key kept once; keys come out ascending.
        author_keys={"z": [f" {KEY_HIGH}\n", KEY_LOW, f"\u00a0{KEY_LOW}"]},
    )
    rules = json.loads(text)
    assert rules["signature_required_kinds"] == ["Retraction", "Candidate", "Evaluation", "Selection", "Requirement"]
    assert rules["author_keys"] == {"z": [list(bytes.fromhex(KEY_LOW)), list(bytes.fromhex(KEY_HIGH))]}
    assert list(rules["author_roles"].items()) == [("a", "Executor"), ("m", "System"), ("z", "User")]
    assert rules["admin_retraction_actors"] == ["a", "z"]
    assert rules["reaffirmation_actors"] == ["m"]
    assert rules["max_context_records"] == 4294967295


@pytest.mark.parametrize("role, name", [("user", "User"), ("Provider", "Provider"), ("PROVIDER", "Provider"),
                                        ("sYsTeM", "System"), ("executor", "Executor"), ("Verifier", "Verifier")])
def test_roles_in_any_letter_case(role, name):
    assert json.loads(quillmar.default_rules({"x": role}))["author_roles"] == {"x": name}


def test_same_arguments_same_text_and_the_same_space_for_any_actors():
    assert quillmar.default_rules({"a": "user"}) == quillmar.default_rules({"a": "user"})
    spaces = {json.dumps(json.loads(quillmar.default_rules(a))["space"]) for a in ({"a": "user"}, {"b": "system"})}
    assert len(spaces) == 1


def test_actor_ids_are_escaped_as_json():
    text = quillmar.default_rules({'q"uote\\\n\u00e9': "user"})
    assert json.loads(text)["author_roles"] == {'q"uote\\\n\u00e9': "User"}
    assert '"q\\"uote\\\\\\n\u00e9":"User"' in text


def test_opens_a_writer_on_an_empty_directory(tmp_path):
    if not hasattr(quillmar, "Writer"):
        pytest.skip("this build of the module has no Writer")
    writer = quillmar.Writer(str(tmp_path / "log"), quillmar.default_rules({"alice": "user"}))
    assert len(writer) == 0
    assert writer.request("alice", "go").accepted


# ---- signature and docstring --------------------------------------------------------------------


def test_signature():
    assert str(inspect.signature(quillmar.default_rules)) == \
        "(authors, max_context=200, admins=None, reaffirmers=None, signed=False, author_keys=None, *, " \
        "summary_types=None, signed_kinds=None)"


def stub_function_docstring(name):
    stub = pathlib.Path(quillmar.__file__).with_name("__init__.pyi")
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    return next(ast.get_docstring(n) for n in tree.body if isinstance(n, ast.FunctionDef) and n.name == name)


def test_docstring_is_the_stubs_and_names_its_twin():
    doc = quillmar.default_rules.__doc__
    assert doc == stub_function_docstring("default_rules")
    assert doc.startswith("Build a starter verifier-rules JSON string, binding each actor id to a role.\n\n")
    flat = " ".join(doc.split())
    for phrase in ("quillmar rules init", "quillmar-core-v1", "Candidate Reported, Evaluation Reported, Selection Inferred",
                   "case-insensitive", 'admins=["agent"]', 'Writer("./log", rules)'):
        assert phrase in flat, phrase


def test_stub_declares_the_signature():
    stub = pathlib.Path(quillmar.__file__).with_name("__init__.pyi")
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    fn = next(n for n in tree.body if isinstance(n, ast.FunctionDef) and n.name == "default_rules")
    assert [a.arg for a in fn.args.args] == ["authors", "max_context", "admins", "reaffirmers", "signed", "author_keys"]
    assert [ast.unparse(d) for d in fn.args.defaults] == ["200", "None", "None", "False", "None"]
    assert [a.arg for a in fn.args.kwonlyargs] == ["summary_types", "signed_kinds"]
    assert [ast.unparse(d) for d in fn.args.kw_defaults] == ["None", "None"]
    assert ast.unparse(fn.returns) == "str"


# ---- the command-line twin ----------------------------------------------------------------------


def init_args(authors, max_context=None, admins=(), reaffirmers=(), signed=False, author_keys=None):
    """The command line that asks `rules init` for what these arguments ask default_rules for."""
    args = ["rules", "init", *(f"{actor}={role}" for actor, role in authors.items())]
    for actor in admins:
        args += ["--admin", actor]
    for actor in reaffirmers:
        args += ["--reaffirmer", actor]
    if max_context is not None:
        args += ["--max-context", str(max_context)]
    if signed:
        args.append("--signed")
    for actor, keys in (author_keys or {}).items():
        for key in keys:
            args += ["--key", f"{actor}={key}"]
    return args


def python_kwargs(authors, max_context=None, admins=(), reaffirmers=(), signed=False, author_keys=None):
    kwargs = dict(authors=authors, admins=list(admins), reaffirmers=list(reaffirmers), signed=signed,
                  author_keys=author_keys)
    if max_context is not None:
        kwargs["max_context"] = max_context
    return kwargs


TWINS = [
    ("one user", dict(authors={"alice": "user"})),
    ("the docstring's example", dict(authors={"agent": "provider", "evaluator": "provider"}, admins=["agent"])),
    ("every option", dict(authors={"agent": "Provider", "judge": "PROVIDER", "alice": "user", "ci": "system"},
                          max_context=0, admins=["alice", "agent"], reaffirmers=["alice"], signed=True,
                          author_keys={"judge": [KEY_HIGH, KEY_LOW, KEY_LOW], "ci": [KEY_LOW]})),
    ("largest max_context", dict(authors={"x": "verifier"}, max_context=4294967295)),
    ("actor ids with = and quotes", dict(authors={"a=b": "executor", 'q"': "user"}, admins=['q"'])),
    ("an actor id that looks like an option", dict(authors={"--signed": "user"})),
]


def twin_command_line(what, spec):
    args = init_args(**spec)
    if what == "an actor id that looks like an option":
        args.insert(2, "--")
    return args


@requires_cli
@pytest.mark.cli
@pytest.mark.parametrize("what, spec", TWINS, ids=[t[0] for t in TWINS])
def test_rules_init_prints_what_default_rules_returns(what, spec):
    text = quillmar.default_rules(**python_kwargs(**spec))
    out = run(*twin_command_line(what, spec))
    assert out.returncode == 0, out.stderr
    assert out.stderr == b""
    assert out.stdout.decode() == text + "\n"
    # And the tool reads it back as rules: the same hash the standard library computes.
    hashed = run("rules", "hash", stdin=out.stdout)
    assert hashed.returncode == 0, hashed.stderr
    assert hashed.stdout.decode() == rules_hash(text) + "\n"


# An empty key list cannot be said on the command line: each --key names one key.
CLI_REFUSALS = [r for r in REFUSALS if not any(keys == [] for keys in (r[1].get("author_keys") or {}).values())]


@requires_cli
@pytest.mark.cli
@pytest.mark.parametrize("what, kwargs, message", CLI_REFUSALS, ids=[c[0] for c in CLI_REFUSALS])
def test_rules_init_refuses_with_the_same_message(what, kwargs, message):
    out = run(*init_args(**kwargs))
    assert out.returncode == 1
    assert out.stdout == b""
    assert out.stderr.decode() == f"quillmar: {message}\n"


@requires_cli
@pytest.mark.cli
@pytest.mark.parametrize(
    "args, problem",
    [
        (["alice"], "an author binding is ACTOR=ROLE, not `alice`"),
        (["alice=user", "alice=provider"], "actor `alice` is bound twice"),
        (["alice=user", "--admins", "alice"], "unknown option `--admins`"),
        (["alice=user", "--admin"], "--admin needs a value"),
        (["alice=user", "--max-context", "-1"], "--max-context takes a whole number from 0 to 4294967295, not `-1`"),
        (["alice=user", "--max-context", "4294967296"],
         "--max-context takes a whole number from 0 to 4294967295, not `4294967296`"),
        (["alice=user", "--max-context", "5", "--max-context", "6"], "--max-context is given twice"),
        # A key given without its actor may be a seed given by mistake: it is described, not repeated.
        (["alice=user", "--key", KEY_LOW], "--key takes ACTOR=KEY, not (a raw key, not shown)"),
    ],
)
def test_rules_init_usage_errors(args, problem):
    out = run("rules", "init", *args)
    assert out.returncode == 2
    assert out.stdout == b""
    lines = out.stderr.decode().splitlines()
    assert lines[0] == f"quillmar: {problem}"
    assert lines[1].startswith("usage: quillmar rules hash")


@requires_cli
@pytest.mark.cli
def test_rules_init_help_names_every_option():
    out = run("rules", "init", "--help")
    assert out.returncode == 0
    text = out.stdout.decode()
    for option in ("--admin ACTOR", "--reaffirmer ACTOR", "--max-context N", "--signed", "--key ACTOR=KEY"):
        assert option in text


# ---- the options for an agent run's records -----------------------------------------------------

EVERY_SUMMARY_TYPE = ["Procedure", "Pattern", "Lesson", "StateSnapshot"]
BASELINE_SIGNED = ["Retraction", "Candidate", "Evaluation", "Selection", "Requirement"]

# (what, summary_types, signed_kinds, signed, allowed_summary_types, signature_required_kinds)
RUN_OPTIONS = [
    ("left out", None, None, False, EVERY_SUMMARY_TYPE, []),
    ("no summary type", [], None, False, [], []),
    ("two types, repeated, in their own order", ("StateSnapshot", "Lesson", "Lesson"), None, False,
     ["Lesson", "StateSnapshot"], []),
    ("approvals and results signed", None, ["Result", "Approval"], False, EVERY_SUMMARY_TYPE, ["Result", "Approval"]),
    ("with signed=True", ["Procedure"], ["Action", "Candidate"], True, ["Procedure"], ["Action", *BASELINE_SIGNED]),
]


@pytest.mark.parametrize("what, types, kinds, signed, allowed, required", RUN_OPTIONS, ids=[c[0] for c in RUN_OPTIONS])
def test_run_options_reach_their_fields(what, types, kinds, signed, allowed, required):
    rules = json.loads(quillmar.default_rules({"a": "user"}, summary_types=types, signed_kinds=kinds, signed=signed))
    assert rules["allowed_summary_types"] == allowed
    assert rules["signature_required_kinds"] == required


def test_run_options_left_out_or_at_their_defaults_give_the_same_text():
    authors = {"agent": "provider", "alice": "user"}
    before = quillmar.default_rules(authors, signed=True)
    assert quillmar.default_rules(authors, signed=True, summary_types=None, signed_kinds=None) == before
    assert quillmar.default_rules(authors, signed=True, summary_types=EVERY_SUMMARY_TYPE,
                                  signed_kinds=["Candidate"]) == before


RUN_OPTION_REFUSALS = [
    ("summary type in lower case", dict(authors={"a": "user"}, summary_types=["lesson"]),
     'invalid summary type "lesson" (Procedure|Pattern|Lesson|StateSnapshot)'),
    ("keys before summary types", dict(authors={"a": "user"}, author_keys={"z": [KEY_LOW]}, summary_types=["x"]),
     'author_keys entry "z" has no author binding; add it to authors'),
    ("summary types before kinds", dict(authors={"a": "user"}, summary_types=["x"], signed_kinds=["y"]),
     'invalid summary type "x" (Procedure|Pattern|Lesson|StateSnapshot)'),
    ("unknown kind", dict(authors={"a": "user"}, signed_kinds=["Approval", "approval"]),
     'invalid signed kind "approval" (a record kind other than Verdict)'),
    ("a verdict is never signed", dict(authors={"a": "user"}, signed_kinds=["Verdict"]),
     'invalid signed kind "Verdict" (a record kind other than Verdict)'),
]


@pytest.mark.parametrize("what, kwargs, message", RUN_OPTION_REFUSALS, ids=[c[0] for c in RUN_OPTION_REFUSALS])
def test_run_option_refusals(what, kwargs, message):
    with pytest.raises(ValueError) as excinfo:
        quillmar.default_rules(**kwargs)
    assert str(excinfo.value) == message


@pytest.mark.parametrize("kwargs", [dict(summary_types="Lesson"), dict(summary_types=[1]), dict(signed_kinds="Result"),
                                    dict(signed_kinds=[None]), dict(authors={}, signed_kinds=3)])
def test_run_option_types(kwargs):
    with pytest.raises(TypeError):
        quillmar.default_rules(**{"authors": {"a": "user"}, **kwargs})


def run_init_args(authors, summary_types=None, signed_kinds=(), signed=False):
    args = init_args(authors, signed=signed)
    for name in summary_types or ():
        args += ["--summary-type", name]
    for kind in signed_kinds:
        args += ["--signed-kind", kind]
    return args


@requires_cli
@pytest.mark.cli
@pytest.mark.parametrize("what, types, kinds, signed", [(c[0], c[1], c[2], c[3]) for c in RUN_OPTIONS if c[1] != []],
                         ids=[c[0] for c in RUN_OPTIONS if c[1] != []])
def test_rules_init_prints_what_default_rules_returns_for_run_options(what, types, kinds, signed):
    # (No summary type at all cannot be said on the command line: each option names one.)
    authors = {"agent": "provider", "alice": "user"}
    text = quillmar.default_rules(authors, summary_types=types, signed_kinds=kinds, signed=signed)
    out = run(*run_init_args(authors, types, kinds or (), signed))
    assert out.returncode == 0, out.stderr
    assert out.stdout.decode() == text + "\n"


@requires_cli
@pytest.mark.cli
@pytest.mark.parametrize("what, kwargs, message", RUN_OPTION_REFUSALS, ids=[c[0] for c in RUN_OPTION_REFUSALS])
def test_rules_init_refuses_run_options_with_the_same_message(what, kwargs, message):
    args = run_init_args(kwargs["authors"], kwargs.get("summary_types"), kwargs.get("signed_kinds", ()))
    for actor, keys in (kwargs.get("author_keys") or {}).items():
        args += ["--key", f"{actor}={keys[0]}"]
    out = run(*args)
    assert out.returncode == 1
    assert out.stderr.decode() == f"quillmar: {message}\n"


@requires_cli
@pytest.mark.cli
def test_rules_init_help_names_the_run_options():
    text = run("rules", "init", "--help").stdout.decode()
    for option in ("--summary-type TYPE", "--signed-kind KIND"):
        assert option in text
    assert run("rules", "init", "a=user", "--signed-kind").returncode == 2
