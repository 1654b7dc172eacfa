// The docstrings of the Writer's methods that record an agent run, and of the tool-call handle,
// each opening with its text signature. The same texts (without the signatures) stand in
// quillmar/__init__.pyi, which the tests compare with the module.
#pragma once

namespace quillmar::py::writer_docs {

// The text before the "--" line follows CPython's text-signature form: its first line is the
// signature inspect reports, `$self` marks the bound object and is dropped from it, and only what
// follows the blank line is shown as the docstring. The parameter list is the name list of the
// ArgSpec in writer_capability, in the same order. That method reads `mode` only when it is
// passed, so the `"Auto"` default is not applied there; it leaves args.mode as CapabilityArgs has
// it.
constexpr const char kCapabilityDoc[] =
    "capability($self, author, actor, action_class, *, scope=None, mode=\"Auto\", expiry=None)\n"
    "--\n"
    "\n"
    "Record a Capability: `actor` (a Provider of the rules) may take actions\n"
    "of `action_class` in `scope` (64 hex characters; the rules' space, the\n"
    "scope of the Writer's requests, when None). `mode` is `\"Auto\"` (the\n"
    "action needs nothing more), `\"Ask\"` (it needs an approval) or `\"Deny\"`\n"
    "(it is refused); `expiry` is the logical time from which the capability\n"
    "admits no action. The verifier accepts a Capability from a User or the\n"
    "System. A capability for the same actor, class and scope as a live one\n"
    "replaces it (a Replace reference to it).";

// The dict keys listed for `action` are the ones get_approved_action reads: five str fields in its
// table and `params`, converted as a JSON value. A key outside these is kept as the first unknown
// key for the builder. writer_approval converts action_class and action independently, whichever
// of them are given.
constexpr const char kApprovalDoc[] =
    "approval($self, author, *, action_class=None, actor=None, scope=None, expiry=None, action=None)\n"
    "--\n"
    "\n"
    "Record an Approval, which actions under an `\"Ask\"` capability need.\n"
    "Exactly one of `action_class` (a class approval: every action of the class\n"
    "in `scope`, by `actor` or, when None, by any actor) or `action` (an exact\n"
    "approval of one action, used up by it). An action is approved before it\n"
    "is recorded: give `action` as a dict of the arguments `action` will be\n"
    "given (`author`, `request`, `action_class`, `params`, optionally `scope`\n"
    "and `exec_mode`), and the approval names its action digest, computed as\n"
    "the verifier computes it; the approval's actor and scope are then the\n"
    "action's own. Or give the digest itself (64 hex characters) with `actor`.\n"
    "`expiry` is the logical time from which the approval covers no action.\n"
    "The verifier accepts an Approval from a User.";

// writer_action converts `params` with to_json_value between the str arguments; `exec_mode` is
// read only when passed, so the `"Internal"` default is not set by that method.
constexpr const char kActionDoc[] =
    "action($self, author, request, action_class, params, *, scope=None, exec_mode=\"Internal\")\n"
    "--\n"
    "\n"
    "Record an Action a Provider takes for `request`, an accepted Request of\n"
    "this log. `params` is any JSON value (None, bool, int, float, str, and\n"
    "lists, tuples and dicts with str keys of them), recorded in canonical form.\n"
    "The scope is the request's (`scope`, when given, must be that one);\n"
    "`exec_mode` is `\"Internal\"` or `\"External\"` (the result of an external\n"
    "action must be signed by a pinned Executor). The references are found in\n"
    "the log: the request (Cause), the live Capability of the author, class\n"
    "and scope, and under an `\"Ask\"` capability the approval that covers the\n"
    "action (Require). A missing, denied or expired capability or approval, or\n"
    "a closed request, is judged by replay: the action is committed and\n"
    "rejected.";

// writer_result sets author_has_signer from the Writer's signers before calling record, and that
// flag is the only word of the signers the result struct receives. `artifacts` goes through
// get_artifacts, the same reader candidate and evaluate use.
constexpr const char kResultDoc[] =
    "result($self, author, action, status, output, *, artifacts=None)\n"
    "--\n"
    "\n"
    "Record the Result of an accepted Action of this log, by the Executor that\n"
    "ran it: `status` `\"Success\"` or `\"Failure\"`, and its `output`.\n"
    "`artifacts` are `\"scheme:digest[:name]\"` strings or dicts, as for\n"
    "`candidate`. The schema follows the action's execution mode: an external\n"
    "action's result is an external receipt (`\"quillmar.result.external_receipt.v1\"`),\n"
    "which needs a signer for `author` in this Writer and the author's keys\n"
    "pinned by the rules, else `ValueError` before anything is written. A\n"
    "second result of the same action is committed and rejected.";

// The turn number is not an argument: the signature has only author, request, content and
// closes_request, the four names of writer_response's ArgSpec.
constexpr const char kResponseDoc[] =
    "response($self, author, request, content, *, closes_request=False)\n"
    "--\n"
    "\n"
    "Record a Response to `request`, an accepted Request of this log, at the\n"
    "next turn of its conversation (the number of responses accepted so far).\n"
    "With `closes_request=True` it closes the request, which the verifier\n"
    "admits only when no action of it is open and no plan for it is live.\n"
    "The verifier accepts a Response from a Provider.";

// Each task key named here has a slot in get_task's tables: nine str fields in kText and the two
// lists depends_on and inputs_from in kLists. A task that is not a dict, or a value of the wrong
// type, is raised as TypeError by get_task during conversion; the ValueError cases listed here are
// the builder's refusals. writer_plan reads `status` only when passed, so the `"running"` default
// is not set there.
constexpr const char kPlanDoc[] =
    "plan($self, author, request, tasks, *, status=\"running\")\n"
    "--\n"
    "\n"
    "Record a Plan for `request`, an accepted Request of this log: its tasks in\n"
    "order, and `status` `\"running\"`, `\"completed\"` or `\"abandoned\"`.\n"
    "Each task is a dict with `id`, `description`, `kind` (`\"generic\"`,\n"
    "`\"inspect\"`, `\"search\"`, `\"extract\"`, `\"verify\"`, `\"write\"` or\n"
    "`\"summarize\"`) and `done_when` (`\"tool_success\"`, `\"non_empty_result\"`,\n"
    "`\"content_retrieved\"` or `\"final_response\"`), and optionally\n"
    "`status` (`\"pending\"` when absent; `\"running\"`, `\"done\"`, `\"failed\"`,\n"
    "`\"skipped\"`), `depends_on` and `inputs_from` (ids of tasks of the plan,\n"
    "empty when absent), `tool_hint` and `produces` (None when absent),\n"
    "`result_record_id` (an accepted Result of an action for the request, for\n"
    "a task done or failed) and `on_failure` (`\"abort\"` when absent;\n"
    "`\"continue\"`, `\"ask_user\"`). Malformed tasks, dependencies in a cycle\n"
    "and task statuses that do not fit the plan's raise `ValueError`. A plan for\n"
    "a request with a live plan replaces it.";

// No `*` here: all five parameters are positional and required, matching writer_usage's ArgSpec
// with the single count 5.
constexpr const char kUsageDoc[] =
    "usage($self, author, used_record, consuming_record, role, outcome)\n"
    "--\n"
    "\n"
    "Record Usage: the author used `used_record` (a record of this log) in\n"
    "`role` for `consuming_record` (an accepted Result or Refusal of this\n"
    "log), with `outcome` `\"Done\"`, `\"NotDone\"` or `\"NoChange\"`. The\n"
    "verifier accepts Usage from a Provider or the System.";

// writer_refusal passes `target_kind` on as text without checking it against the three names given
// here; `reason_code` is read with get_opt_str.
constexpr const char kRefusalDoc[] =
    "refusal($self, author, target, target_kind, *, reason_code=None)\n"
    "--\n"
    "\n"
    "Record a Refusal of `target`, a record of this log of the kind\n"
    "`target_kind` names: `\"Action\"` (closes an open action), `\"Request\"`\n"
    "(closes an open request) or `\"VerifiedEffect\"` (an effect confirmation\n"
    "result). `reason_code`, a reason code name such as `\"CapabilityDenied\"`,\n"
    "is recorded. The verifier accepts a Refusal from a User or the System.";

// get_claim accepts exactly these two: the bytes of a bytes object, or the text of a str, with
// TypeError for anything else, a bytearray included.
constexpr const char kSummaryDoc[] =
    "summary($self, author, subject, summary_type, claim, *, scope=None, uses=None)\n"
    "--\n"
    "\n"
    "Record a Summary of `subject`, a record of this log: `summary_type`\n"
    "`\"Procedure\"`, `\"Pattern\"`, `\"Lesson\"` or `\"StateSnapshot\"` (one the\n"
    "rules allow), and `claim` (bytes, or a str recorded as its UTF-8 bytes).\n"
    "It rests on the records in `uses` (Use references; the subject when\n"
    "None). A summary of the same type, subject and scope as a live one\n"
    "replaces it. The verifier accepts a Summary from a Provider.";

// The text signature keeps the `*`, so inspect shows executor, scope and exec_mode as
// keyword-only, and the defaults written here are the ones it reports.
constexpr const char kToolCallDoc[] =
    "tool_call($self, author, request, action_class, params, *, executor=None, scope=None, exec_mode=\"Internal\")\n"
    "--\n"
    "\n"
    "A context manager (`with` or `async with`) that records one tool call:\n"
    "the Action on entry, as `action(author, request, action_class, params,\n"
    "scope=..., exec_mode=...)` records it, and its Result on exit, by\n"
    "`executor` (None: the one actor the rules bind to the Executor role).\n"
    "When the Action is rejected the block does not run: entry raises\n"
    "`RecordRejected` carrying the Commit. A block that ends normally records\n"
    "`\"Success\"` with the text it set on the handle's `output`; one that\n"
    "raises records `\"Failure\"` with the exception's type and message, and\n"
    "the exception goes on. A rejected Result after a block that ended\n"
    "normally raises `RecordRejected`. Arguments that can never make both\n"
    "records (an unknown executor, an external action without a signer for a\n"
    "pinned executor) raise `ValueError` before anything is written. Under\n"
    "`async with`, each commit is judged on entry and exit and awaited off the\n"
    "event loop's thread, as `Writer.aio` awaits commits.";

// Both parameters are positional and required; the signature has no `*`.
constexpr const char kRunDoc[] =
    "run($self, user, objective)\n"
    "--\n"
    "\n"
    "A context manager (`with` or `async with`) for one run of an agent: entry\n"
    "records a Request by `user` for `objective` and makes it the current\n"
    "request of the context (a context variable: tasks, and threads started\n"
    "through `contextvars.copy_context` or `asyncio.to_thread`, inherit it;\n"
    "other threads find it while it is the only run open on this Writer).\n"
    "The handle's `id` is the request's id and `commit` its Commit; its\n"
    "`respond(author, content, closes_request=True)` records a Response.\n"
    "A rejected Request raises `RecordRejected` and the block does not run.";

// `actor` comes after `*` and has no default, so the decorator must be given it by name.
constexpr const char kToolDoc[] =
    "tool($self, action_class, *, actor, executor=None)\n"
    "--\n"
    "\n"
    "A decorator that gates a function (sync or async) behind the log. Each\n"
    "call, inside `run`, records an Action of `action_class` by `actor` for\n"
    "the current request, its params the call's arguments by name (JSON\n"
    "values), before the function runs; a rejected Action (a capability that\n"
    "denies it, none, or an `\"Ask\"` capability without an approval) raises\n"
    "`RecordRejected` and the function does not run. The Result follows, by\n"
    "`executor` (None: the one actor the rules bind to the Executor role):\n"
    "`\"Success\"` with the return value (a str as it is, any other JSON value\n"
    "as its canonical JSON text), or `\"Failure\"` with the exception, which\n"
    "goes on. A call outside a run raises `RuntimeError`.";

// No "--" line: the whole text is the docstring and no text signature is derived from it, as fits
// a class's own docstring.
constexpr const char kToolCallClassDoc[] =
    "One tool call recorded by `Writer.tool_call`: a context manager whose\n"
    "`action` is the Commit of its Action once entered, whose `result` is the\n"
    "Commit of its Result once exited, and whose `output` (a str, or None for\n"
    "none) the block sets to what the tool produced.";

// Likewise a plain class docstring with no signature part.
constexpr const char kRecordRejectedDoc[] =
    "A record the caller needed accepted was committed and rejected by the\n"
    "verifier; `commit` is its Commit, whose `reason` says why.";

}  // namespace quillmar::py::writer_docs
