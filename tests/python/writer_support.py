"""Shared pieces of the Writer tests: rules written out by hand from their JSON form (so the tests do
not rest on the module's own rules builder), a log reader of the frame format, and small helpers."""

import hashlib
import os
import json
import pathlib
import struct

SCHEMAS = {
    "quillmar.request.v1": "Request",
    "quillmar.action.v1": "Action",
    "quillmar.response.v1": "Response",
    "quillmar.result.v1": "Result",
    "quillmar.result.external_receipt.v1": "Result",
    "quillmar.result.effect_confirmation.v1": "Result",
    "quillmar.capability.v1": "Capability",
    "quillmar.approval.v1": "Approval",
    "quillmar.summary.v1": "Summary",
    "quillmar.refusal.v1": "Refusal",
    "quillmar.usage.v1": "Usage",
    "quillmar.verdict.v1": "Verdict",
    "quillmar.plan.v1": "Plan",
    "quillmar.retraction.v1": "Retraction",
    "quillmar.candidate.v1": "Candidate",
    "quillmar.evaluation.v1": "Evaluation",
    "quillmar.selection.v1": "Selection",
    "quillmar.requirement.v1": "Requirement",
    "quillmar.evaluation.v2": "Evaluation",
    "quillmar.evaluation.attested.v1": "Evaluation",
}

# The actors most tests use, with their roles.
AUTHORS = {"user": "User", "agent": "Provider", "evaluator": "Provider", "runner": "Executor"}


def sha256_bytes(text):
    return list(hashlib.sha256(text.encode()).digest())


def schema_hex(name):
    return hashlib.sha256(name.encode()).hexdigest()


def rules_json(authors=None, admins=(), signed=False, author_keys=None, max_context=200):
    """A rules object in its JSON object form, with the starter defaults."""
    authors = AUTHORS if authors is None else authors
    rules = {
        "space": sha256_bytes("quillmar.default_space.v1"),
        "kind_schema_map": sorted([sha256_bytes(name), kind] for name, kind in SCHEMAS.items()),
        "signature_required_kinds": (["Retraction", "Candidate", "Evaluation", "Selection", "Requirement"]
                                     if signed else []),
        "author_keys": {actor: [list(bytes.fromhex(k)) for k in keys] for actor, keys in (author_keys or {}).items()},
        "author_roles": dict(authors),
        "admin_retraction_actors": list(admins),
        "allowed_summary_types": ["Procedure", "Pattern", "Lesson", "StateSnapshot"],
        "evidence_thresholds": {"Candidate": "Reported", "Evaluation": "Reported", "Selection": "Inferred"},
        "max_context_records": max_context,
        "min_binding": "reported",
        "selection_requires_evaluation": True,
        "reaffirmation_actors": [],
        "max_considered": 4096,
        "selection_requires_approval": False,
        "reject_compromised_continuation": False,
    }
    return json.dumps(rules)


RULES = rules_json()

TREE = "4b825dc642cb6eb9a060e54bf8d69288fbee4904"  # a sha1 git tree id
ZERO_ID = "0" * 64


def read_frames(log_dir):
    """The records of `records.log` as dicts, and whether a torn frame follows them."""
    data = pathlib.Path(log_dir, "records.log").read_bytes()
    records, at = [], 0
    while at + 4 <= len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        if at + 4 + length > len(data):
            break
        records.append(json.loads(data[at + 4:at + 4 + length]))
        at += 4 + length
    return records, at != len(data)


def hex_of(digest_json):
    return bytes(digest_json).hex()


def verdicts_by_subject(receipt_json):
    """Subject id (hex) -> (accepted, reason) as the Verdict records of a receipt say."""
    out = {}
    for record in receipt_json["records"]:
        if record["kind"] != "Verdict":
            continue
        payload = json.loads(bytes(record["data"]))
        subject = hex_of(record["refs"][0]["target"])
        out[subject] = (payload["result"] == "Accept", payload["reason"])
    return out


def fast_tmp_root():
    """A memory-backed directory when the machine has one: property tests commit thousands of
    records, and their subject is the log's logic, not the disk's speed."""
    return "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None


OBJECTIVES = ["retry fetches", "cache results"]


def random_step(w, draw, ids):
    """One random recording call on `w`, its arguments drawn with `draw` (a hypothesis data.draw)
    from the ids committed so far (`ids` maps each kind to its subjects' ids, accepted or not).
    Returns (kind, Commit) or (kind, ValueError) for a call the builder refused."""
    import hypothesis.strategies as st

    pick = lambda kind: draw(st.sampled_from(ids[kind])) if ids[kind] else "0" * 64
    choice = draw(st.sampled_from(["request", "requirement", "root", "derivation", "continuation", "evaluate",
                                   "select", "select-none", "retract"]))
    author = draw(st.sampled_from(["user", "agent", "evaluator", "runner"]))
    try:
        if choice == "request":
            kind, c = "Request", w.request(author, draw(st.sampled_from(OBJECTIVES)))
        elif choice == "requirement":
            kind, c = "Requirement", w.requirement(author, pick("Request"), draw(st.sampled_from(["k1", "k2"])), "d")
        elif choice == "root":
            kind, c = "Candidate", w.candidate(author, TREE)
        elif choice == "derivation":
            sources = draw(st.lists(st.sampled_from(ids["Candidate"] or ["0" * 64]), min_size=1, max_size=2))
            kind, c = "Candidate", w.candidate(author, TREE, derives_from=sources)
        elif choice == "continuation":
            kind, c = "Candidate", w.candidate(author, TREE, continues=pick("Selection"), parent=pick("Candidate"))
        elif choice == "evaluate":
            outcome = draw(st.sampled_from([{"passed": True}, {"failed": True}, {"score": 7, "scale": 1}]))
            kind, c = "Evaluation", w.evaluate(author, pick("Candidate"), "tests", **outcome)
        elif choice == "select":
            chosen = pick("Candidate")
            considered = sorted({chosen, pick("Candidate")})
            kind, c = "Selection", w.select(author, draw(st.sampled_from(OBJECTIVES)), considered, choose=[chosen],
                                            uses_eval=[pick("Evaluation")])
        elif choice == "select-none":
            kind, c = "Selection", w.select(author, draw(st.sampled_from(OBJECTIVES)), [pick("Candidate")], none=True)
        else:
            every = [i for kind_ids in ids.values() for i in kind_ids]
            target = draw(st.sampled_from(every)) if every else "0" * 64
            kind, c = "Retraction", w.retract(author, target, "found wrong")
    except ValueError as refusal:
        return choice, refusal
    ids.setdefault(kind, []).append(c.id)
    return kind, c


def empty_ids():
    return {kind: [] for kind in ["Request", "Requirement", "Candidate", "Evaluation", "Selection", "Retraction"]}


RUN_KINDS = ["Capability", "Approval", "Action", "Result", "Response", "Plan", "Usage", "Refusal", "Summary"]
ACTION_CLASSES = ["deploy", "deploy", "ls"]
RUN_AUTHORS = {
    "capability": ["user", "user", "user", "agent"],
    "approval": ["user", "user", "user", "agent"],
    "action": ["agent", "agent", "agent", "evaluator", "runner"],
    "result": ["runner", "runner", "runner", "agent"],
    "response": ["agent", "agent", "user"],
    "plan": ["agent", "agent", "user"],
    "usage": ["agent", "agent", "runner"],
    "refusal": ["user", "user", "agent"],
    "summary": ["agent", "agent", "runner"],
}


def random_run_step(w, draw, ids):
    """One random call on `w` that records an agent run's record, like `random_step`: arguments
    drawn from the ids committed so far, any author of the rules, so that the verifier rejects some
    records and the builders refuse some calls. Returns (kind, Commit) or (kind, ValueError)."""
    import hypothesis.strategies as st

    pick = lambda *kinds: draw(st.sampled_from([i for k in kinds for i in ids.get(k, [])] or ["0" * 64]))
    one = lambda values: draw(st.sampled_from(values))
    choice = one(["capability", "class approval", "exact approval", "action", "action", "result", "result",
                  "response", "plan", "usage", "refusal", "summary"])
    # Mostly an author of a role the kind admits, sometimes one it does not.
    author = one(RUN_AUTHORS[choice.split()[-1]])
    action_class = one(ACTION_CLASSES)
    params = one([{}, {"n": 1}, [1, "two", None], "x"])
    try:
        if choice == "capability":
            kind, c = "Capability", w.capability(author, one(["agent", "evaluator"]), action_class,
                                                 mode=one(["Auto", "Ask", "Deny"]), expiry=one([None, 3, 10**6]))
        elif choice == "class approval":
            kind, c = "Approval", w.approval(author, action_class=action_class, actor=one([None, "agent"]),
                                             expiry=one([None, 5, 10**6]))
        elif choice == "exact approval":
            described = {"author": one(["agent", "evaluator"]), "request": pick("Request"),
                         "action_class": action_class, "params": params}
            kind, c = "Approval", w.approval(author, action=described)
        elif choice == "action":
            kind, c = "Action", w.action(author, pick("Request"), action_class, params)
        elif choice == "result":
            kind, c = "Result", w.result(author, pick("Action"), one(["Success", "Failure"]), "out")
        elif choice == "response":
            kind, c = "Response", w.response(author, pick("Request"), "answer", closes_request=one([False, True]))
        elif choice == "plan":
            done = one([False, True])
            task = {"id": "t", "description": "d", "kind": "generic", "done_when": "tool_success",
                    "status": "done" if done else "pending"}
            kind, c = "Plan", w.plan(author, pick("Request"), [task], status="completed" if done else "running")
        elif choice == "usage":
            kind, c = "Usage", w.usage(author, pick(*ids), pick("Result", "Refusal"), "context",
                                       one(["Done", "NotDone", "NoChange"]))
        elif choice == "refusal":
            target_kind = one(["Action", "Request"])
            kind, c = "Refusal", w.refusal(author, pick(target_kind), target_kind)
        else:
            kind, c = "Summary", w.summary(author, pick(*ids), one(["Lesson", "Pattern"]), b"claim")
    except ValueError as refusal:
        return choice, refusal
    ids.setdefault(kind, []).append(c.id)
    return kind, c


def empty_run_ids():
    return {**empty_ids(), **{kind: [] for kind in RUN_KINDS}}
