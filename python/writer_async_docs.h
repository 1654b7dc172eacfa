// The docstrings of quillmar.AsyncWriter (Writer.aio): each method has the text signature of the
// Writer method it awaits.
#pragma once

namespace quillmar::py::writer_docs {

// Docstring of the Writer's `aio` property, attached to the `aio` getter in the getter table of
// writer_class.cc; the AsyncWriter text below describes the methods of the object that property
// gives.
constexpr const char kAioDoc[] =
    "The awaitable recording methods of this Writer (an `AsyncWriter`):\n"
    "`await w.aio.request(...)` records as `w.request(...)` does, but waits for\n"
    "the disk on a thread of the running loop's executor, so the event loop\n"
    "goes on meanwhile; commits awaited together are written as one group.";

// Adjacent string literals are joined into one, so each "\n" is the only line break in the text. A
// commit made inside `with w.batch():` needs no durable wait, because the batch's end writes what
// is staged.
constexpr const char kAsyncWriterDoc[] =
    "The awaitable recording methods of a Writer, from `Writer.aio`. Each takes\n"
    "the arguments of the Writer method of the same name and returns an\n"
    "awaitable of its `Commit`. The record is built and judged when the method\n"
    "is called, in the order of the calls; awaiting it waits, off the event\n"
    "loop's thread and without the interpreter lock, until its records are\n"
    "durable. Commits awaited concurrently (from tasks or threads) are made\n"
    "durable together, with one flush. Inside a `with w.batch():` block the\n"
    "commit joins the batch and the awaitable is complete at once.";

// The first line, then "--" and an empty line, is CPython's text-signature form. The interpreter
// moves that line from __doc__ to __text_signature__, where `$self` stands for the bound instance,
// so inspect.signature can report the parameters; another separator would leave it as plain
// docstring text.
constexpr const char kAio_writer_request[] =
    "request($self, author, objective)\n"
    "--\n"
    "\n"
    "`Writer.request`, awaitable: judged now, its `Commit` once it is durable.";

// Parameters after `*` are keyword-only. Defaults written here are only displayed, not applied, so
// a change to what the Writer method parses must be copied into this string by hand.
constexpr const char kAio_writer_requirement[] =
    "requirement($self, author, request, key, description, *, required=True, expected_evidence=None, provenance=None)\n"
    "--\n"
    "\n"
    "`Writer.requirement`, awaitable: judged now, its `Commit` once it is durable.";

// The inner quotes are escaped so that the default appears to inspect as the Python string "sha1".
constexpr const char kAio_writer_candidate[] =
    "candidate($self, author, git_tree, *, git_commit=None, algo=\"sha1\", note=None, continues=None, parent=None, derives_from=None, upgrades=None, manifest=None, artifacts=None)\n"
    "--\n"
    "\n"
    "`Writer.candidate`, awaitable: judged now, its `Commit` once it is durable.";

// Every constant shares the same closing summary line, so only the signature line tells them
// apart.
constexpr const char kAio_writer_evaluate[] =
    "evaluate($self, author, candidate, criterion, *, passed=False, failed=False, score=None, scale=None, procedure=None, uses=None, blocked=False, insufficient=False, stale=False, not_run=False, evaluator=None, evaluator_version=None, procedure_hash=None, input_hash=None, basis=None, requirements=None, artifacts=None, attested=False)\n"
    "--\n"
    "\n"
    "`Writer.evaluate`, awaitable: judged now, its `Commit` once it is durable.";

constexpr const char kAio_writer_select[] =
    "select($self, author, objective, consider, *, choose=None, uses_eval=None, none=False, replaces=None, rationale=None)\n"
    "--\n"
    "\n"
    "`Writer.select`, awaitable: judged now, its `Commit` once it is durable.";

constexpr const char kAio_writer_retract[] =
    "retract($self, author, target, reason)\n"
    "--\n"
    "\n"
    "`Writer.retract`, awaitable: judged now, its `Commit` once it is durable.";

// The default mode is given as the string "Auto", as the Writer method's parameter expects it.
constexpr const char kAio_writer_capability[] =
    "capability($self, author, actor, action_class, *, scope=None, mode=\"Auto\", expiry=None)\n"
    "--\n"
    "\n"
    "`Writer.capability`, awaitable: judged now, its `Commit` once it is durable.";

constexpr const char kAio_writer_approval[] =
    "approval($self, author, *, action_class=None, actor=None, scope=None, expiry=None, action=None)\n"
    "--\n"
    "\n"
    "`Writer.approval`, awaitable: judged now, its `Commit` once it is durable.";

// As with mode above, exec_mode's default is a string, "Internal".
constexpr const char kAio_writer_action[] =
    "action($self, author, request, action_class, params, *, scope=None, exec_mode=\"Internal\")\n"
    "--\n"
    "\n"
    "`Writer.action`, awaitable: judged now, its `Commit` once it is durable.";

constexpr const char kAio_writer_result[] =
    "result($self, author, action, status, output, *, artifacts=None)\n"
    "--\n"
    "\n"
    "`Writer.result`, awaitable: judged now, its `Commit` once it is durable.";

constexpr const char kAio_writer_response[] =
    "response($self, author, request, content, *, closes_request=False)\n"
    "--\n"
    "\n"
    "`Writer.response`, awaitable: judged now, its `Commit` once it is durable.";

// The status default, "running", is lowercase, unlike the capitalized mode defaults above.
constexpr const char kAio_writer_plan[] =
    "plan($self, author, request, tasks, *, status=\"running\")\n"
    "--\n"
    "\n"
    "`Writer.plan`, awaitable: judged now, its `Commit` once it is durable.";

constexpr const char kAio_writer_usage[] =
    "usage($self, author, used_record, consuming_record, role, outcome)\n"
    "--\n"
    "\n"
    "`Writer.usage`, awaitable: judged now, its `Commit` once it is durable.";

constexpr const char kAio_writer_refusal[] =
    "refusal($self, author, target, target_kind, *, reason_code=None)\n"
    "--\n"
    "\n"
    "`Writer.refusal`, awaitable: judged now, its `Commit` once it is durable.";

// Last of fifteen constants, one for each recording method from request through summary in the
// Writer's method table; an awaitable added for another method needs its own constant in this
// form.
constexpr const char kAio_writer_summary[] =
    "summary($self, author, subject, summary_type, claim, *, scope=None, uses=None)\n"
    "--\n"
    "\n"
    "`Writer.summary`, awaitable: judged now, its `Commit` once it is durable.";

}  // namespace quillmar::py::writer_docs
