"""The Writer's recording of an agent run: capabilities, approvals, actions and their results,
responses, plans, usage, refusals and summaries. For each kind an accepted record and what it holds,
the verdicts the verifier gives, the refusals raised before anything is written, the argument types,
exact approvals checked against an action digest computed here with hashlib, and run scenarios of
the conformance corpus recorded through a Writer that validate to the same kind of reports."""

import hashlib
import inspect
import json

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

import quillmar
from corpus import expected, receipt_bytes
from writer_support import hex_of, rules_json, sha256_bytes

AUTHORS = {"alice": "User", "sys": "System", "agent": "Provider", "agent2": "Provider", "runner": "Executor",
           "ext": "Executor"}
EXT_SEED = hashlib.sha256(b"external executor").digest()
UNKNOWN_ID = "e" * 64
DIGEST = "a" * 64
SPACE_HEX = hashlib.sha256(b"quillmar.default_space.v1").hexdigest()


def public_hex(seed):
    key = Ed25519PrivateKey.from_private_bytes(seed).public_key()
    return key.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw).hex()


RULES = rules_json(authors=AUTHORS, author_keys={"ext": [public_hex(EXT_SEED)]})


@pytest.fixture
def w(tmp_path):
    return quillmar.Writer(str(tmp_path / "log"), RULES, {"ext": EXT_SEED})


def record(w, id):
    return next(r for r in w.records if r.id == id)


def payload(w, id):
    return json.loads(record(w, id).payload_json)


def refs(w, id):
    return [(ref["type"], ref["target"]) for ref in record(w, id).refs]


def canonical(value):
    """Canonical JSON of values holding only ints, strings, bools, None, lists and dicts: the
    standard library's sorted, compact form (keys here are ASCII)."""
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


class Run:
    """A request with a capability for the agent to deploy, and what a test adds to it."""

    def __init__(self, w, mode="Auto"):
        self.w = w
        self.request = w.request("alice", "deploy the fix").id
        self.capability = w.capability("alice", "agent", "deploy", mode=mode).id

    def action(self, params=None, **options):
        return self.w.action("agent", self.request, "deploy", {"env": "staging"} if params is None else params,
                             **options)


# ---- signatures -----------------------------------------------------------------------------------

SIGNATURES = {
    "capability": "(author, actor, action_class, *, scope=None, mode='Auto', expiry=None)",
    "approval": "(author, *, action_class=None, actor=None, scope=None, expiry=None, action=None)",
    "action": "(author, request, action_class, params, *, scope=None, exec_mode='Internal')",
    "result": "(author, action, status, output, *, artifacts=None)",
    "response": "(author, request, content, *, closes_request=False)",
    "plan": "(author, request, tasks, *, status='running')",
    "usage": "(author, used_record, consuming_record, role, outcome)",
    "refusal": "(author, target, target_kind, *, reason_code=None)",
    "summary": "(author, subject, summary_type, claim, *, scope=None, uses=None)",
    "tool_call": "(author, request, action_class, params, *, executor=None, scope=None, exec_mode='Internal')",
}


@pytest.mark.parametrize("name", SIGNATURES)
def test_method_signatures(w, name):
    assert str(inspect.signature(getattr(w, name))) == SIGNATURES[name]


# ---- each kind accepted ---------------------------------------------------------------------------


def test_each_kind_accepted_with_what_it_records(w):
    run = Run(w)
    act = run.action({"env": "staging", "retries": [1, 2.5, None, True], "note": "café"})
    res = w.result("runner", act.id, "Success", "deployed", artifacts=["sha256-bytes:" + DIGEST + ":log"])
    plan = w.plan("agent", run.request, [{"id": "ship", "description": "deploy", "kind": "write",
                                          "done_when": "tool_success", "status": "done", "result_record_id": res.id}],
                  status="completed")
    usage = w.usage("agent", run.request, res.id, "context", "Done")
    summary = w.summary("agent", act.id, "Lesson", "staging first")
    class_approval = w.approval("alice", action_class="rollback", actor="agent", expiry=1000)
    response = w.response("agent", run.request, "deployed to staging", closes_request=True)
    second = w.request("alice", "second thoughts").id
    refusal = w.refusal("sys", second, "Request", reason_code="RequestMissing")
    commits = {"Action": act, "Result": res, "Plan": plan, "Usage": usage, "Summary": summary,
               "Approval": class_approval, "Response": response, "Refusal": refusal}
    for kind, commit in commits.items():
        assert commit.accepted, (kind, commit)
        assert record(w, commit.id).kind == kind
    assert payload(w, run.capability) == {"action_class": "deploy", "actor_id": "agent", "expiry": None,
                                          "mode": "Auto", "scope": sha256_bytes("quillmar.default_space.v1")}
    assert payload(w, act.id)["params"] == {"env": "staging", "retries": [1, 2.5, None, True], "note": "café"}
    assert refs(w, act.id) == sorted([("Cause", run.request), ("Require", run.capability)])
    assert payload(w, res.id) == {"action_id": list(bytes.fromhex(act.id)), "status": "Success", "output": "deployed",
                                  "artifacts": [{"scheme": "sha256-bytes", "digest": DIGEST, "name": "log"}]}
    assert refs(w, res.id) == [("Cause", act.id)]
    assert payload(w, plan.id)["tasks"][0]["on_failure"] == "abort"
    assert refs(w, usage.id) == sorted([("Use", run.request), ("Cause", res.id)])
    assert payload(w, summary.id)["claim_payload"] == list("staging first".encode())
    assert refs(w, summary.id) == [("Use", act.id)]
    assert payload(w, class_approval.id) == {"target_action": None, "action_class": "rollback", "actor_id": "agent",
                                             "expiry": 1000, "scope": sha256_bytes("quillmar.default_space.v1")}
    assert payload(w, response.id)["turn_index"] == 0
    assert payload(w, refusal.id) == {"target_id": list(bytes.fromhex(second)), "target_kind": "Request",
                                      "reason_code": "RequestMissing"}
    report = quillmar.validate(w.receipt(["quillmar-core-v1"]))
    assert report.status == "clean", str(report)
    assert report.requirements_met


def test_params_are_recorded_in_canonical_form(w):
    run = Run(w)
    act = run.action({"b": 1.0, "a": [1e21, -0.0, 1e-7], "é": {"z": True, "y": None}})
    data = record(w, act.id).payload_json
    assert '"params":{"a":[1e+21,0,1e-7],"b":1,"é":{"y":null,"z":true}}' in data
    tuple_params = run.action(("x", (1, 2)))
    assert payload(w, tuple_params.id)["params"] == ["x", [1, 2]]


# ---- verdicts -------------------------------------------------------------------------------------


def close(w, run):
    w.response("agent", run.request, "done", closes_request=True)


def refuse_request(w, run):
    w.refusal("alice", run.request, "Request")


# (what, capability mode, what happens before the action, the action's class, its verdict)
ACTION_VERDICTS = [
    ("an Auto capability", "Auto", None, "deploy", None),
    ("no capability for the class", "Auto", None, "rollback", "CapabilityMissing"),
    ("a Deny capability", "Deny", None, "deploy", "CapabilityDenied"),
    ("a capability for another actor only", "Auto", lambda w, run: (w.retract("alice", run.capability, "revoked"),
                                w.capability("alice", "agent2", "deploy")), "deploy", "CapabilityMissing"),
    ("a capability retracted", "Auto", lambda w, run: w.retract("alice", run.capability, "revoked"), "deploy",
     "CapabilityMissing"),
    ("a capability expiring now", "Auto",
     lambda w, run: w.capability("alice", "agent", "deploy", expiry=len(w) + 3), "deploy", "CapabilityMissing"),
    ("a capability replaced by a Deny", "Auto", lambda w, run: w.capability("sys", "agent", "deploy", mode="Deny"),
     "deploy", "CapabilityDenied"),
    ("Ask without approval", "Ask", None, "deploy", "ApprovalMissing"),
    ("Ask with a class approval", "Ask", lambda w, run: w.approval("alice", action_class="deploy"), "deploy", None),
    ("Ask with a class approval of another actor", "Ask",
     lambda w, run: w.approval("alice", action_class="deploy", actor="agent2"), "deploy", "ApprovalMissing"),
    ("Ask with a class approval expired", "Ask", lambda w, run: w.approval("alice", action_class="deploy", expiry=2),
     "deploy", "ApprovalExpired"),
    ("Ask with a class approval retracted", "Ask",
     lambda w, run: w.retract("alice", w.approval("alice", action_class="deploy").id, "withdrawn"), "deploy",
     "ApprovalMissing"),
    ("Ask with an exact approval", "Ask",
     lambda w, run: w.approval("alice", action={"author": "agent", "request": run.request, "action_class": "deploy",
                                                "params": {"env": "staging"}}), "deploy", None),
    ("Ask with an exact approval of other params", "Ask",
     lambda w, run: w.approval("alice", action={"author": "agent", "request": run.request, "action_class": "deploy",
                                                "params": {"env": "production"}}), "deploy", "ApprovalMissing"),
    ("a request closed by a response", "Auto", close, "deploy", "RequestMissing"),
    ("a request refused", "Auto", refuse_request, "deploy", "RequestMissing"),
]


@pytest.mark.parametrize("what, mode, before, action_class, reason", ACTION_VERDICTS,
                         ids=[c[0] for c in ACTION_VERDICTS])
def test_action_verdicts(w, what, mode, before, action_class, reason):
    run = Run(w, mode)
    if before is not None:
        before(w, run)
    act = w.action("agent", run.request, action_class, {"env": "staging"})
    assert (act.accepted, act.reason) == (reason is None, reason)


def test_an_exact_approval_names_the_action_digest_and_is_used_once(w):
    run = Run(w, "Ask")
    described = {"author": "agent", "request": run.request, "action_class": "deploy", "params": {"env": "staging"}}
    approval = w.approval("alice", action=described, expiry=500)
    assert approval.accepted
    # The digest of [author, Action payload], the payload as the action will record it.
    action_payload = {"action_class": "deploy", "exec_mode": "Internal", "params": {"env": "staging"},
                      "request_id": list(bytes.fromhex(run.request)),
                      "scope": sha256_bytes("quillmar.default_space.v1")}
    digest = hashlib.sha256(canonical(["agent", action_payload])).digest()
    assert payload(w, approval.id) == {"target_action": list(digest), "action_class": None, "actor_id": "agent",
                                       "scope": sha256_bytes("quillmar.default_space.v1"), "expiry": 500}
    first = run.action()
    assert first.accepted
    assert json.loads(record(w, first.id).payload_json) == action_payload
    assert ("Require", approval.id) in refs(w, first.id)
    again = run.action()
    assert (again.accepted, again.reason) == (False, "ApprovalMissing")
    # The same approval given by the digest itself, with the actor.
    by_digest = w.approval("alice", action=digest.hex(), actor="agent")
    assert payload(w, by_digest.id)["target_action"] == list(digest)
    assert run.action().accepted


def test_result_verdicts(w):
    run = Run(w)
    act = run.action()
    assert w.result("runner", act.id, "Failure", "timed out").accepted
    second = w.result("runner", act.id, "Success", "ok")
    assert (second.accepted, second.reason) == (False, "ActionClosed")
    by_provider = w.result("agent", run.action().id, "Success", "ok")
    assert (by_provider.accepted, by_provider.reason) == (False, "AuthorRoleInvalid")


def test_the_result_of_an_external_action_is_a_signed_external_receipt(w):
    run = Run(w)
    act = run.action(exec_mode="External")
    res = w.result("ext", act.id, "Success", "charged the card")
    assert res.accepted
    rec = record(w, res.id)
    assert rec.schema == hashlib.sha256(b"quillmar.result.external_receipt.v1").hexdigest()
    assert rec.signed and rec.evidence == "Verified"
    # Without a signer it could never be accepted: refused before anything is written.
    other = run.action(exec_mode="External")
    before = len(w)
    with pytest.raises(ValueError) as excinfo:
        w.result("runner", other.id, "Success", "ok")
    assert str(excinfo.value) == ('the result of an External action requires a signer for "runner": '
                                  "pass signers={...} to Writer")
    assert len(w) == before


def test_external_result_needs_the_author_pinned(tmp_path):
    rules = rules_json(authors=AUTHORS)
    w = quillmar.Writer(str(tmp_path / "log"), rules, {"ext": EXT_SEED})
    act = Run(w).action(exec_mode="External")
    with pytest.raises(ValueError) as excinfo:
        w.result("ext", act.id, "Success", "ok")
    assert str(excinfo.value) == ('the result of an External action must come from a pinned author: "ext" has no '
                                  "key in the rules' author_keys")


def test_responses_count_their_turns_and_close_the_request(w):
    run = Run(w)
    act = run.action()
    turns = [w.response("agent", run.request, f"turn {n}") for n in range(3)]
    assert [payload(w, c.id)["turn_index"] for c in turns] == [0, 1, 2]
    early = w.response("agent", run.request, "done", closes_request=True)
    assert (early.accepted, early.reason) == (False, "InvalidPayload")  # the action is still open
    w.result("runner", act.id, "Success", "ok")
    closing = w.response("agent", run.request, "done", closes_request=True)
    assert closing.accepted and payload(w, closing.id)["turn_index"] == 3
    late = w.response("agent", run.request, "one more thing")
    assert (late.accepted, late.reason) == (False, "RequestMissing")


def test_a_plan_is_replaced_by_its_next_version(w):
    run = Run(w)
    tasks = [{"id": "a", "description": "look", "kind": "inspect", "done_when": "content_retrieved"},
             {"id": "b", "description": "fix", "kind": "write", "done_when": "tool_success", "depends_on": ["a"],
              "inputs_from": ["a"], "tool_hint": "editor", "produces": "a patch", "on_failure": "ask_user"}]
    first = w.plan("agent", run.request, tasks)
    assert first.accepted
    recorded = payload(w, first.id)["tasks"]
    assert recorded[0] == {"id": "a", "description": "look", "kind": "inspect", "done_when": "content_retrieved",
                           "tool_hint": None, "inputs_from": [], "produces": None, "status": "pending",
                           "result_record_id": None, "depends_on": [], "on_failure": "abort"}
    assert recorded[1]["depends_on"] == ["a"] and recorded[1]["on_failure"] == "ask_user"
    tasks[0]["status"] = "done"
    second = w.plan("agent", run.request, tasks)
    assert second.accepted
    assert ("Replace", first.id) in refs(w, second.id)
    # A live plan keeps the request open.
    closing = w.response("agent", run.request, "done", closes_request=True)
    assert (closing.accepted, closing.reason) == (False, "InvalidPayload")


def test_refusal_of_an_action_closes_it(w):
    run = Run(w)
    act = run.action()
    refusal = w.refusal("alice", act.id, "Action", reason_code="CapabilityDenied")
    assert refusal.accepted and refs(w, refusal.id) == [("Cause", act.id)]
    late = w.result("runner", act.id, "Success", "ran anyway")
    assert (late.accepted, late.reason) == (False, "ActionClosed")
    again = w.refusal("alice", act.id, "Action")
    assert (again.accepted, again.reason) == (False, "ActionClosed")


# ---- refusals before anything is written ----------------------------------------------------------

TASK = {"id": "t", "description": "d", "kind": "generic", "done_when": "tool_success"}

# (what, call, message): each raises ValueError and writes nothing.
REFUSALS = [
    ("unregistered author", lambda w, r: w.capability("bob", "agent", "deploy"),
     "author \"bob\" is not registered in the rules' author_roles"),
    ("capability for a non-Provider", lambda w, r: w.capability("alice", "runner", "deploy"),
     'actor "runner" has role Executor, which cannot author an Action'),
    ("capability mode", lambda w, r: w.capability("alice", "agent", "deploy", mode="ask"),
     'invalid mode "ask" (expected Auto, Ask or Deny)'),
    ("capability scope", lambda w, r: w.capability("alice", "agent", "deploy", scope="A" * 64),
     'invalid scope "' + "A" * 64 + '" (expected 64 hex chars)'),
    ("empty action class", lambda w, r: w.action("agent", r.request, "", {}), "action_class must be non-empty"),
    ("approval of nothing", lambda w, r: w.approval("alice"), "exactly one of action_class or action is required"),
    ("approval dict with an unknown key",
     lambda w, r: w.approval("alice", action={"author": "agent", "request": r.request, "action_class": "deploy",
                                              "params": {}, "mode": "x"}),
     'action has unknown key "mode"'),
    ("approval dict without params",
     lambda w, r: w.approval("alice", action={"author": "agent", "request": r.request, "action_class": "deploy"}),
     "action requires params"),
    ("approval digest without actor", lambda w, r: w.approval("alice", action=DIGEST),
     "an approval of an action digest requires actor (the action's author)"),
    ("action for an unknown request", lambda w, r: w.action("agent", UNKNOWN_ID, "deploy", {}),
     f'request "{UNKNOWN_ID}" is not an accepted Request in this log'),
    ("action id in upper case", lambda w, r: w.action("agent", r.request.upper(), "deploy", {}),
     'invalid record id "{REQUEST}"'),
    ("action in another scope", lambda w, r: w.action("agent", r.request, "deploy", {}, scope="c" * 64),
     'scope "' + "c" * 64 + '" differs from the scope of request "{request}"'),
    ("action exec_mode", lambda w, r: w.action("agent", r.request, "deploy", {}, exec_mode="external"),
     'invalid exec_mode "external" (expected Internal or External)'),
    ("params beyond the safe range", lambda w, r: w.action("agent", r.request, "deploy", {"n": 2**53}),
     "invalid payload: integer 9007199254740992 exceeds the I-JSON safe range required by JCS"),
    ("params not finite", lambda w, r: w.action("agent", r.request, "deploy", [float("nan")]),
     "invalid payload: non-finite number in JCS input"),
    # Of two values without canonical form, the one under the key first in UTF-16 order: U+1F600
    # (D83D DE00) before U+E000, though code point order and the dict's order put it second.
    ("params with two faults, by the dict's order",
     lambda w, r: w.action("agent", r.request, "deploy", {"\ue000": 1e20, "\U0001F600": 2**53 + 1}),
     "invalid payload: integer 9007199254740993 exceeds the I-JSON safe range required by JCS"),
    ("params with two faults, nested",
     lambda w, r: w.action("agent", r.request, "deploy", [{"\uff61": [2**53 + 1], "\U00010000": {"x": float("inf")}}]),
     "invalid payload: non-finite number in JCS input"),
    ("params with two faults, a negative double first",
     lambda w, r: w.action("agent", r.request, "deploy", {"\ue000": 2**53 + 1, "\U0001F600": -1e20}),
     "invalid payload: number -100000000000000000000 would serialize as an integer outside the I-JSON safe range "
     "required by JCS"),
    ("params nested too deep", lambda w, r: w.action("agent", r.request, "deploy", nested(65)),
     "params nests deeper than 64 levels"),
    ("result of a request", lambda w, r: w.result("runner", r.request, "Success", "x"),
     'action "{request}" is not an accepted Action in this log'),
    ("result status", lambda w, r: w.result("runner", r.action().id, "ok", "x"),
     'invalid status "ok" (expected Success or Failure)'),
    ("response to a capability", lambda w, r: w.response("agent", r.capability, "x"),
     'request "{capability}" is not an accepted Request in this log'),
    ("plan without tasks", lambda w, r: w.plan("agent", r.request, []), "plan requires at least one task"),
    ("plan task without kind", lambda w, r: w.plan("agent", r.request, [{"id": "t", "description": "d",
                                                                         "done_when": "tool_success"}]),
     "plan task 0 requires kind"),
    ("plan task with an unknown key", lambda w, r: w.plan("agent", r.request, [TASK, {**TASK, "id": "u", "owner": 1}]),
     'plan task 1 has unknown key "owner"'),
    ("plan tasks in a cycle",
     lambda w, r: w.plan("agent", r.request, [{**TASK, "id": "a", "depends_on": ["b"]},
                                               {**TASK, "id": "b", "depends_on": ["a"]}]),
     'plan tasks depend on each other in a cycle: "a" -> "b" -> "a"'),
    ("plan completed with a task pending", lambda w, r: w.plan("agent", r.request, [TASK], status="completed"),
     "a completed plan needs every task done"),
    ("usage of no record", lambda w, r: w.usage("agent", UNKNOWN_ID, UNKNOWN_ID, "context", "Done"),
     f'used_record "{UNKNOWN_ID}" is not a record of this log'),
    ("usage consumed by a request", lambda w, r: w.usage("agent", r.request, r.request, "context", "Done"),
     'consuming_record "{request}" is not an accepted Result or Refusal in this log'),
    ("refusal of a request as an action", lambda w, r: w.refusal("alice", r.request, "Action"),
     'target "{request}" is a Request, not an Action'),
    ("refusal reason code", lambda w, r: w.refusal("alice", r.request, "Request", reason_code="nope"),
     'invalid reason_code "nope" (expected a reason code name)'),
    ("summary type", lambda w, r: w.summary("agent", r.request, "lesson", b""),
     'invalid summary_type "lesson" (expected Procedure, Pattern, Lesson or StateSnapshot)'),
    ("summary using nothing", lambda w, r: w.summary("agent", r.request, "Lesson", b"", uses=[]),
     "uses requires at least one id: a summary rests on the records it uses"),
]


def nested(depth):
    value = []
    for _ in range(depth - 1):
        value = [value]
    return value


@pytest.mark.parametrize("what, call, message", REFUSALS, ids=[c[0] for c in REFUSALS])
def test_refusals_write_nothing(w, what, call, message):
    run = Run(w)
    message = (message.replace("{request}", run.request).replace("{REQUEST}", run.request.upper())
               .replace("{capability}", run.capability))
    before = len(w) + (2 if what == "result status" else 0)  # that case first records an action
    with pytest.raises(ValueError) as excinfo:
        call(w, run)
    assert str(excinfo.value) == message
    assert len(w) == before


def test_a_summary_type_the_rules_do_not_allow(tmp_path):
    rules = json.loads(RULES)
    rules["allowed_summary_types"] = ["Lesson"]
    w = quillmar.Writer(str(tmp_path / "log"), json.dumps(rules))
    request = w.request("alice", "x").id
    assert w.summary("agent", request, "Lesson", "ok").accepted
    with pytest.raises(ValueError) as excinfo:
        w.summary("agent", request, "Pattern", "no")
    assert str(excinfo.value) == "summary_type \"Pattern\" is not in the rules' allowed_summary_types"


# ---- argument types -------------------------------------------------------------------------------

# (what, call, exception): raised before the builder runs.
WRONG_TYPES = [
    ("params holding a set", lambda w, r: w.action("agent", r.request, "deploy", {"s": {1}}), TypeError),
    ("params with an int key", lambda w, r: w.action("agent", r.request, "deploy", {1: "x"}), TypeError),
    ("params holding bytes", lambda w, r: w.action("agent", r.request, "deploy", [b"x"]), TypeError),
    ("params int beyond 64 bits", lambda w, r: w.action("agent", r.request, "deploy", 2**64), OverflowError),
    ("action_class None", lambda w, r: w.action("agent", r.request, None, {}), TypeError),
    ("exec_mode None", lambda w, r: w.action("agent", r.request, "deploy", {}, exec_mode=None), TypeError),
    ("expiry negative", lambda w, r: w.capability("alice", "agent", "deploy", expiry=-1), OverflowError),
    ("expiry a str", lambda w, r: w.capability("alice", "agent", "deploy", expiry="5"), TypeError),
    ("expiry a bool", lambda w, r: w.approval("alice", action_class="deploy", expiry=True), TypeError),
    ("approval action an int", lambda w, r: w.approval("alice", action=5), TypeError),
    ("approval action dict with an int value", lambda w, r: w.approval("alice", action={"author": 1}), TypeError),
    ("closes_request None", lambda w, r: w.response("agent", r.request, "x", closes_request=None), TypeError),
    ("tasks a dict", lambda w, r: w.plan("agent", r.request, TASK), TypeError),
    ("a task a str", lambda w, r: w.plan("agent", r.request, ["t"]), TypeError),
    ("a task value an int", lambda w, r: w.plan("agent", r.request, [{**TASK, "id": 1}]), TypeError),
    ("depends_on a bare str", lambda w, r: w.plan("agent", r.request, [{**TASK, "depends_on": "a"}]), TypeError),
    ("artifacts a bare str", lambda w, r: w.result("runner", UNKNOWN_ID, "Success", "x", artifacts="a:b"), TypeError),
    ("claim an int", lambda w, r: w.summary("agent", r.request, "Lesson", 5), TypeError),
    ("claim a bytearray", lambda w, r: w.summary("agent", r.request, "Lesson", bytearray(b"x")), TypeError),
    ("uses a bare str", lambda w, r: w.summary("agent", r.request, "Lesson", b"", uses=r.request), TypeError),
    ("a positional argument too many", lambda w, r: w.capability("alice", "agent", "deploy", None), TypeError),
    ("an unknown keyword", lambda w, r: w.usage("agent", "a", "b", "c", "d", extra=1), TypeError),
]


@pytest.mark.parametrize("what, call, exception", WRONG_TYPES, ids=[c[0] for c in WRONG_TYPES])
def test_argument_types(w, what, call, exception):
    run = Run(w)
    before = len(w)
    with pytest.raises(exception):
        call(w, run)
    assert len(w) == before


def test_claim_as_str_is_its_utf8_bytes(w):
    run = Run(w)
    as_str = w.summary("agent", run.request, "Pattern", "é")
    as_bytes = w.summary("agent", run.request, "Procedure", "é".encode())
    assert payload(w, as_str.id)["claim_payload"] == payload(w, as_bytes.id)["claim_payload"] == [0xC3, 0xA9]


# ---- the conformance corpus: the same scenarios through a Writer ----------------------------------


def kinds_and_verdicts(receipt):
    """(kind, verdict reason or "Accept") for every subject of a receipt, in log order."""
    records = json.loads(receipt)["records"]
    out = []
    for subject, verdict in zip(records[::2], records[1::2]):
        judged = json.loads(bytes(verdict["data"]))
        out.append((subject["kind"], judged["reason"] or "Accept"))
    return out


def corpus_rules(name):
    return json.dumps(json.loads(receipt_bytes(name))["rules"])


def evolution_base(w):
    """The first four subjects of the corpus's rejected-run scenarios: a request, a candidate, its
    evaluation and a selection of it."""
    w.request("alice", "base")
    cand = w.candidate("agent", "a3c1e8dea35cdf4a4b4676e433d1e4ba8c0cfe99").id
    ev = w.evaluate("ev", cand, "tests", passed=True).id
    w.select("agent", "pick", [cand], choose=[cand], uses_eval=[ev])
    w.capability("alice", "agent", "shell")


def approval_expired(w):
    evolution_base(w)
    w.capability("alice", "agent", "deploy", mode="Ask")
    w.approval("alice", action_class="deploy", actor="agent", expiry=15)
    w.action("agent", w.request("alice", "deploy").id, "deploy", {})


def capability_denied(w):
    evolution_base(w)
    w.capability("alice", "agent", "deploy", mode="Deny")
    w.action("agent", w.request("alice", "deploy").id, "deploy", {})


def request_missing(w):
    evolution_base(w)
    request = w.request("alice", "deploy").id
    w.response("agent", request, "nothing to do", closes_request=True)
    w.action("agent", request, "shell", {})


def delivery_with_result_evidence(w):
    request = w.request("alice", "deliver 290").id
    tests = w.requirement("alice", request, "tests", "all tests pass").id
    w.requirement("agent", request, "docs", "docs updated", required=False)
    artifact = "sha256-bytes:43d99d1435fd31ba919e1b968859a2144caaf590800de0c330c2f6b1dfa604ff"
    chosen = w.candidate("agent", "8d3de921d4b62eb3a36a55a2692feecbf5405954", artifacts=[artifact]).id
    other = w.candidate("agent", "647e42fccddf8f46c184e64ce1b749fa42c22002").id
    w.capability("alice", "agent", "shell")
    image = "oci-image-manifest:24816da8b65d2b3dea3014d6625e0a994e11950a048378ff624907557e306b58"
    act = w.action("agent", request, "shell", {}).id
    w.result("exec", act, "Success", "done", artifacts=[image + ":image"])
    ev = w.evaluate("ev", chosen, "tests", passed=True, evaluator="ev", procedure_hash=bytes(range(32)).hex(),
                    input_hash="0" * 64, basis="declared", requirements=[tests], artifacts=[image, artifact]).id
    w.select("agent", "ship", [chosen, other], choose=[chosen], uses_eval=[ev])


# (corpus receipt, the scenario recorded through a Writer, profiles declared, whether the Executor
# "exec" signs: the corpus pins its key, so here it is pinned to a key this test holds instead)
CORPUS_SCENARIOS = [
    ("clean__rejected_ApprovalExpired", approval_expired, [], False),
    ("clean__rejected_CapabilityDenied", capability_denied, [], False),
    ("clean__rejected_RequestMissing", request_missing, [], False),
    ("clean__delivery_pass_result_evidence", delivery_with_result_evidence,
     ["quillmar-core-v1", "delivery-receipt-v1"], True),
]


@pytest.mark.parametrize("name, scenario, profiles, exec_signs", CORPUS_SCENARIOS, ids=[c[0] for c in CORPUS_SCENARIOS])
def test_writer_receipts_of_corpus_scenarios_validate_to_the_same_kind_of_report(tmp_path, name, scenario, profiles,
                                                                                exec_signs):
    rules = json.loads(corpus_rules(name))
    signers = None
    if exec_signs:
        rules["author_keys"]["exec"] = [list(bytes.fromhex(public_hex(EXT_SEED)))]
        signers = {"exec": EXT_SEED}
    w = quillmar.Writer(str(tmp_path / "log"), json.dumps(rules), signers)
    scenario(w)
    mine = w.receipt(profiles)
    want = expected(name)
    report = quillmar.validate(mine, require_profile=["quillmar-core-v1", "quillmar-core-signed-v1",
                                                      "delivery-receipt-v1"])
    assert (report.status, report.reason) == (want["status"], want["reason"])
    assert (report.rules_hash == want["rules_hash"]) == (not exec_signs)
    assert {p["id"]: p["status"] for p in report.profiles} == {p["id"]: p["status"] for p in want["profiles"]}
    # The run's records meet the verdicts the corpus's do, kind for kind.
    run_kinds = {"Action", "Result", "Capability", "Approval", "Response"}
    theirs = [kv for kv in kinds_and_verdicts(receipt_bytes(name)) if kv[0] in run_kinds]
    ours = [kv for kv in kinds_and_verdicts(mine) if kv[0] in run_kinds]
    assert [kv for kv in ours if kv[1] != "Accept"] == [kv for kv in theirs if kv[1] != "Accept"]
    assert {kind for kind, _ in theirs} <= {kind for kind, _ in ours}


# ---- threads --------------------------------------------------------------------------------------

RUN_CALLS = {
    "capability": lambda w, r: w.capability("alice", "agent", "x"),
    "approval": lambda w, r: w.approval("alice", action_class="x"),
    "action": lambda w, r: w.action("agent", r, "deploy", {}),
    "result": lambda w, r: w.result("runner", r, "Success", ""),
    "response": lambda w, r: w.response("agent", r, "x"),
    "plan": lambda w, r: w.plan("agent", r, [TASK]),
    "usage": lambda w, r: w.usage("agent", r, r, "context", "Done"),
    "refusal": lambda w, r: w.refusal("alice", r, "Request"),
    "summary": lambda w, r: w.summary("agent", r, "Lesson", b""),
    "tool_call": lambda w, r: w.tool_call("agent", r, "deploy", {}),
}


@pytest.mark.parametrize("name", RUN_CALLS)
def test_every_run_method_refuses_another_thread(w, name):
    import threading

    run = Run(w)
    before = len(w)
    outcome = {}

    def body():
        try:
            RUN_CALLS[name](w, run.request)
        except BaseException as e:  # noqa: BLE001 - handed back to the test
            outcome["error"] = e

    t = threading.Thread(target=body)
    t.start()
    t.join(60)
    assert isinstance(outcome.get("error"), RuntimeError)
    assert str(outcome["error"]) == "quillmar::Writer is unsendable, but sent to another thread"
    assert len(w) == before


def test_a_task_sequence_that_calls_back_into_the_writer_is_refused(w):
    run = Run(w)

    class Tasks:
        def __len__(self):
            return 1

        def __getitem__(self, k):
            if k >= 1:
                raise IndexError(k)
            w.request("alice", "from inside the call")
            return TASK

    before = len(w)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        w.plan("agent", run.request, Tasks())
    assert len(w) == before
    assert w.plan("agent", run.request, [TASK]).accepted  # the Writer stays usable
