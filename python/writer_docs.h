// The docstrings of quillmar.Writer and its methods, each opening with its text signature. The same
// texts (without the signatures) stand in quillmar/__init__.pyi, which the tests compare with the module.
#pragma once

namespace quillmar::py::writer_docs {

// Class docstring of quillmar.Writer. The opening line, the "--" line and the blank line after it
// follow CPython's text-signature convention, so inspect.signature reads the constructor's
// parameters from that head and shows only the prose after it as the docstring. The default
// max_log_bytes 67108864 is 64 × 1024 × 1024, the 64 MiB the prose names, so the two must change
// together.
constexpr const char kWriterDoc[] =
    "Writer(log_dir, rules, signers=None, *, max_log_bytes=67108864, shared=False)\n"
    "--\n"
    "\n"
    "Records evolution to a persistent, single-writer log. A thin wrapper over\n"
    "the core `LogWriter`: it holds the same exclusive `.lock` on the log\n"
    "directory, re-verifies the existing log when it opens it, and replays every\n"
    "commit through the verifier before it returns. `rules` are the verifier\n"
    "rules the log is committed under, given as a JSON string (the same object a\n"
    "receipt embeds under `\"rules\"`); `signers` maps actor ids to Ed25519 signing\n"
    "keys (a signer key text `PRIVATE+KEY+name+hash+data` as [`generate_key`]\n"
    "and `quillmar key generate` make it, or a 32-byte seed as 64 lowercase hex\n"
    "characters or as 32 `bytes`; white space around a text is ignored and\n"
    "anything else raises `ValueError`), and a record is signed with the key of\n"
    "its own author. A signer whose public key the rules do not pin for its\n"
    "actor, when they pin any (`author_keys`), is refused with `ValueError`\n"
    "before the log is opened: its records would be rejected.\n"
    "`max_log_bytes` is the size the log's record file may\n"
    "reach, 64 MiB unless given (a receipt of a log past 64 MiB is more than a\n"
    "validator takes).\n"
    "\n"
    "Each recording method returns a [`Commit`]: a record the verifier rejects\n"
    "is committed all the same. The query methods answer the named lineage\n"
    "questions over the log as dicts and lists, exactly as a receipt of the same\n"
    "log answers them; they raise `ValueError` for an id that is not 64\n"
    "lowercase hex characters, an unknown or rejected record, or a record of the\n"
    "wrong kind. Failures of the log raise `RuntimeError`, as one of its\n"
    "subclasses `LogLockedError`, `WriterPoisonedError`, `LogCorruptError` and\n"
    "`LogFullError` when that is their cause.\n"
    "\n"
    "Concurrency: the log is deliberately single-writer. Generate\n"
    "candidates concurrently, then record them serially through one `Writer`.\n"
    "A `Writer` belongs to the thread and the process that created it (a child\n"
    "forked with it cannot use it) and holds the lock until `close()`, the end\n"
    "of its `with` block, or its collection, which warns (`ResourceWarning`).\n"
    "With `shared=True` it serves every thread of that process: calls from\n"
    "several threads take turns, each waiting without the interpreter lock,\n"
    "and commits are written in the order they were judged.";

// Docstring of Writer.request. "$self" marks the bound instance, which the signature parser drops,
// so Python reports request(author, objective); every method docstring below uses the same head.
constexpr const char kRequestDoc[] =
    "request($self, author, objective)\n"
    "--\n"
    "\n"
    "Record a Request: what a person asked for (spec 0.4 surfaces bind\n"
    "requirements to it). `objective` is recorded as given, in the rules'\n"
    "space. The verifier accepts a Request only from a User; another\n"
    "author's Request is committed and rejected.";

// Docstring of Writer.requirement. Parameters after "*" are keyword-only in the signature Python
// reports, so the list here must keep the method's own argument order, keyword-only split and
// defaults, or help() and inspect describe a call the method refuses.
constexpr const char kRequirementDoc[] =
    "requirement($self, author, request, key, description, *, required=True, expected_evidence=None, provenance=None)\n"
    "--\n"
    "\n"
    "Record a Requirement under a request (spec 0.4): an addressable\n"
    "criterion that evaluations can cite by id. `request` must be an accepted\n"
    "Request of this log; `key` and `description` must be non-empty; an\n"
    "Executor or Verifier cannot author one. Provenance is bound to the\n"
    "author's role: `\"user_authored\"` (or `\"user-authored\"`) for a User,\n"
    "`\"derived\"` for a Provider or System, and the role's own when\n"
    "`provenance` is None. `expected_evidence` is recorded, not interpreted.\n"
    "A key already live under the request is committed and rejected.";

// Docstring of Writer.candidate. The default algo is written with escaped quotes so the signature
// parser reads a string literal. The lengths 40 and 64 are the hex digits of a 20-byte SHA-1 id
// and a 32-byte SHA-256 id; a wrong length is committed and rejected, not raised.
constexpr const char kCandidateDoc[] =
    "candidate($self, author, git_tree, *, git_commit=None, algo=\"sha1\", note=None, continues=None, parent=None, derives_from=None, upgrades=None, manifest=None, artifacts=None)\n"
    "--\n"
    "\n"
    "Record a Candidate (a proposed source state). Basis is chosen by exactly\n"
    "one of: nothing (a root), `continues` (the anchor Selection's id) with\n"
    "`parent` (the continued candidate's id), `derives_from` (one or more\n"
    "candidate ids) or `upgrades` (an accepted, unretracted candidate with\n"
    "the same `git_tree`, bound anew). `git_tree` and `git_commit` are git\n"
    "object ids for `algo` (`\"sha1\"` or `\"sha256\"`), recorded as reported; an\n"
    "id that is not lowercase hex of the algorithm's length (40 or 64) is\n"
    "committed and rejected (`SourceBindingInvalid`). With `manifest`, a\n"
    "directory path, the tree is walked and its manifest\n"
    "hash recorded (binding `\"manifest\"`); otherwise the binding is\n"
    "`\"reported\"`. `artifacts` are `\"scheme:digest[:name]\"` strings or dicts\n"
    "with `scheme`, `digest` and optional `name`, stored in canonical order\n"
    "without repeats. Lineage is judged by replay: a refused candidate is\n"
    "committed and rejected.";

// Docstring of Writer.evaluate. A score stands for score / 10**scale: score 875 with scale 2 is
// 8.75. The bound 2**53 - 1 is 9007199254740991, the largest integer a double holds exactly. Scale
// is read over 0 to 255 but accepted only from 0 to 12, so scale 13 yields a rejected Commit while
// 256 raises OverflowError.
constexpr const char kEvaluateDoc[] =
    "evaluate($self, author, candidate, criterion, *, passed=False, failed=False, score=None, scale=None, procedure=None, uses=None, blocked=False, insufficient=False, stale=False, not_run=False, evaluator=None, evaluator_version=None, procedure_hash=None, input_hash=None, basis=None, requirements=None, artifacts=None, attested=False)\n"
    "--\n"
    "\n"
    "Record an Evaluation of a candidate. Exactly one outcome: `passed`,\n"
    "`failed`, `score` (worth `score` / 10**`scale`, so it needs `scale`),\n"
    "`blocked`, `insufficient`, `stale` or `not_run`. A `score` beyond 2**53 - 1\n"
    "in magnitude raises `ValueError`. `scale` must be an int from 0 to 255\n"
    "(else `OverflowError`), but only 0 to 12 is accepted: a record with a\n"
    "larger scale is committed and rejected (`InvalidPayload`); without `score`,\n"
    "`scale` is not recorded. The last four outcomes, and any of\n"
    "`evaluator`, `evaluator_version`, `procedure_hash`, `input_hash`,\n"
    "`basis`, `requirements` or `artifacts`, select the extended shape\n"
    "(schema `\"quillmar.evaluation.v2\"`), which needs both `evaluator` and\n"
    "`basis` (`\"recomputed\"` or `\"declared\"`, as the caller declares it):\n"
    "giving only part of it raises `ValueError`. `requirements` are ids of\n"
    "accepted Requirements of this log, each cited once; `uses` adds Use\n"
    "references to further records. With `attested=True` (extended shape\n"
    "only) the schema is `\"quillmar.evaluation.attested.v1\"` and the Writer\n"
    "must hold a signer for `author`.";

// Docstring of Writer.select. Choose and none=True exclude each other, and uses_eval only goes
// with choose; whether the choice holds is left to replay, so a refused selection still returns a
// Commit.
constexpr const char kSelectDoc[] =
    "select($self, author, objective, consider, *, choose=None, uses_eval=None, none=False, replaces=None, rationale=None)\n"
    "--\n"
    "\n"
    "Record a Selection over candidates, or a reaffirmation. Exactly one of\n"
    "`choose` (the chosen candidate ids, with `uses_eval`: the evaluations\n"
    "the choice rests on, at least one) or `none=True` is required.\n"
    "`consider` lists every candidate considered, at least one. `replaces`\n"
    "names an earlier Selection that this one reaffirms. Whether the\n"
    "candidates are live and their evidence enough is judged by replay: a\n"
    "refused selection is committed and rejected.";

// Docstring of Writer.retract. Ownership and role rules are judged by replay, not by argument
// checks, so a caller learns of a refused retraction from the returned Commit rather than from an
// exception.
constexpr const char kRetractDoc[] =
    "retract($self, author, target, reason)\n"
    "--\n"
    "\n"
    "Retract a committed record: assert its content is wrong. The target\n"
    "and every accepted record resting on it become tainted. Ownership is\n"
    "enforced by replay: only the target's author may retract it, or an admin\n"
    "actor (`default_rules(admins=...)`); an Executor may never retract, and\n"
    "a Verdict or Retraction cannot be retracted. A rejected retraction is\n"
    "still committed. `reason` is recorded as given.";

// Docstring of the head property. Properties carry no signature head, since the text-signature
// convention applies only to callables; the same holds for the next two constants.
constexpr const char kHeadDoc[] = "The current head id, lowercase hex (all-zero for an empty log).";

// Docstring of the records property, listing subjects and verdicts together in commit order.
constexpr const char kRecordsDoc[] = "The committed records in order (subjects and verdicts).";

// Docstring of the head_hash property. It names validate's head parameter so the value can be
// pinned, and ties it to the head_hash a receipt report shows.
constexpr const char kHeadHashDoc[] =
    "The head hash of the log as it stands, lowercase hex: the SHA-256 of every\n"
    "record id in order, the `head_hash` a report of its receipt shows. Pin it\n"
    "with `validate(..., head=...)`.";

// Docstring of Writer.checkpoint. The note is laid out line by line: origin, record count, base64
// root, a blank line, then the signature line. Origin defaults to the key's name, and a multi-line
// origin is refused because it would break that layout.
constexpr const char kCheckpointDoc[] =
    "checkpoint($self, key, origin=None)\n"
    "--\n"
    "\n"
    "Sign a checkpoint of the log as it stands and return the note as a str:\n"
    "the origin, the number of records and the base64 Merkle root of every\n"
    "record id in log order (leaves hashed as RFC 6962 hashes them), one a\n"
    "line, then a blank line and the signature line of `key`. `key` is a\n"
    "signed-note signer key text (`\"PRIVATE+KEY+name+hash+data\"`); `origin`\n"
    "names the log and defaults to the key's name. A malformed key or an\n"
    "origin that is not one line of text raises `ValueError`. Check the note\n"
    "with `validate(receipt, checkpoint=note, log_key=...)`: a receipt passes\n"
    "when its first records are exactly those the checkpoint covers.";

// Docstring of Writer.receipt, matching writer_receipt: an unknown or repeated profile id surfaces
// as ValueError, while any other export failure surfaces as RuntimeError, and inside a batch the
// call is refused.
constexpr const char kReceiptDoc[] =
    "receipt($self, profiles=None)\n"
    "--\n"
    "\n"
    "Export the log as a portable receipt (canonical JSON bytes). Feed it to\n"
    "[`validate`] for the offline decision. `profiles` lists the profile ids\n"
    "the receipt declares (for example `\"quillmar-core-v1\"`); a declaration\n"
    "is not evaluated here, and every validator re-checks it. An unknown or\n"
    "repeated id raises `ValueError`.";

// Docstring of the first query. The numbering q1 to q7 follows the order of queries::QueryName
// that arguments_of in writer_queries.cc indexes by. The keys in each shape are listed
// alphabetically, the order in which loads keeps the members of the answer's JSON.
constexpr const char kDescentDoc[] =
    "descent($self, id)\n"
    "--\n"
    "\n"
    "q1 `descent(id)`: the line of descent from a candidate back to its\n"
    "roots, breadth first, each ancestor once with the label of the edge\n"
    "that first reached it (`\"continuation-anchor\"`, `\"parent\"` or\n"
    "`\"derivation\"`): `{\"line\": [{\"node\", \"via\"}], \"target\"}`.";

// Docstring of descendants. Like every id-taking query, ask accepts a Commit in place of its hex
// id and checks the id before replaying anything.
constexpr const char kDescendantsDoc[] =
    "descendants($self, id)\n"
    "--\n"
    "\n"
    "q2 `descendants(id)`: every candidate whose descent passes through\n"
    "the record, in log order: `{\"descendants\": [node], \"target\"}`.";

// Docstring of siblings; for a root the siblings list is empty rather than an error.
constexpr const char kSiblingsDoc[] =
    "siblings($self, id)\n"
    "--\n"
    "\n"
    "q3 `siblings(id)`: the candidate's generation (same anchor Selection,\n"
    "or same derivation sources), in log order; a root has none:\n"
    "`{\"siblings\": [node], \"target\"}`.";

// Docstring of frontier. Its signature has only $self, matching the zero-parameter ArgSpec that
// ask parses with an empty span.
constexpr const char kFrontierDoc[] =
    "frontier($self)\n"
    "--\n"
    "\n"
    "q4 `frontier()`: candidates no accepted Selection considered, and\n"
    "candidates chosen but not yet continued:\n"
    "`{\"frontier\": [{\"node\", \"reason\"}]}`, the reason `\"unconsidered\"` or\n"
    "`\"selected-no-continuation\"`.";

// Docstring of standing. Restorations come back as a list of hex ids, not nodes, unlike the other
// queries' lists.
constexpr const char kStandingDoc[] =
    "standing($self, id)\n"
    "--\n"
    "\n"
    "q5 `standing(id)`: the record's standing, taint, and retraction\n"
    "(in its node) and the Selections that restore it:\n"
    "`{\"node\", \"restorations\": [hex id]}`.";

// Docstring of evidence. The answer differs by the record's kind: a Selection's own evaluations,
// or for a Candidate those of every Selection in its descent.
constexpr const char kEvidenceDoc[] =
    "evidence($self, id)\n"
    "--\n"
    "\n"
    "q6 `evidence(id)`: what the record rests on. For a Selection, its own\n"
    "evaluations; for a Candidate, those of every Selection in its descent:\n"
    "`{\"rests_on\": [{\"evidence\", \"selection\"}], \"target\"}`.";

// Docstring of selected. It takes an objective string, not an id, so ask reads it through to_str,
// and the match is on the exact text.
constexpr const char kSelectedDoc[] =
    "selected($self, objective)\n"
    "--\n"
    "\n"
    "q7 `selected(objective)`: the accepted Selected selections whose\n"
    "objective is exactly `objective`, with their chosen candidates and\n"
    "evidence: `{\"objective\", \"selections\": [{\"chosen\", \"evidence\",\n"
    "\"selection\"}]}`.";

// Docstring of Writer.close. A second close does nothing, so the with-block exit and an explicit
// close can both run.
constexpr const char kCloseDoc[] =
    "close($self)\n"
    "--\n"
    "\n"
    "Release the directory lock and the record file now. Every later call on\n"
    "this Writer raises `RuntimeError`; closing it again does nothing.";

// Docstring of Writer.__enter__. The "/" marks every parameter before it as positional-only, here
// just the instance.
constexpr const char kEnterDoc[] =
    "__enter__($self, /)\n"
    "--\n"
    "\n"
    "The Writer itself, for `with quillmar.Writer(...) as w:`.";

// Docstring of Writer.__exit__. The three exception arguments are positional-only, as the with
// statement passes them by position; the Writer closes whether or not they are None.
constexpr const char kExitDoc[] =
    "__exit__($self, exc_type, exc_value, traceback, /)\n"
    "--\n"
    "\n"
    "Close the Writer at the end of its `with` block, however the block ends\n"
    "and whatever other references to it remain.";

// Docstring of Writer.batch. It states the rules the other methods must keep while a batch is
// open: queries and head see its records, receipt, checkpoint and tool_call refuse, and nesting
// writes only at the outermost end. The shown refusal path is writer_receipt's check of
// batches.empty().
constexpr const char kBatchDoc[] =
    "batch($self)\n"
    "--\n"
    "\n"
    "A context manager whose commits are made durable together when its `with`\n"
    "block ends: one intent and one flush of the record file for the whole\n"
    "block, where each single commit flushes four times. Inside the block every\n"
    "recording method judges its record against the log and the block's earlier\n"
    "records, exactly as single commits would, and returns its Commit; a\n"
    "rejected record or a call that raises leaves the rest of the block as it\n"
    "is. The Writer's records, `len`, `head`, `head_hash` and queries include\n"
    "the block's records; `receipt` and `checkpoint` raise `RuntimeError`\n"
    "until the block ends, and so does entering a `tool_call` (its action must\n"
    "be durable before the tool runs). The block's Commits are acknowledged\n"
    "only when it ends without an exception. A block that raises takes every\n"
    "one of its commits back: nothing of it is written, the Writer is again\n"
    "what it was when the block began, and the exception goes on. When the\n"
    "write at the end fails the block raises `RuntimeError` (\"commit failed:\n"
    "...\"), its commits are taken back as well unless they had reached stable\n"
    "storage, and the Writer is poisoned (`WriterPoisonedError`) if the record\n"
    "file may hold part of them, as after a failed commit; reopening the log\n"
    "repairs it. Batches nest: an inner\n"
    "block that raises takes back only its own commits, and only the outermost\n"
    "block's end writes. A crash at any moment leaves a log that the next open\n"
    "completes: everything acknowledged before is there, and of the block in\n"
    "flight at most its first commits, each whole.";

// Class docstring of quillmar.Batch. It has no signature head, so Python reports no constructor
// signature for the type.
constexpr const char kBatchClassDoc[] =
    "The context manager `Writer.batch` returns: its `with` block's commits are\n"
    "written together when the block ends, or taken back when it raises.";

// Docstring of Batch.__enter__, which returns the batch handle itself.
constexpr const char kBatchEnterDoc[] =
    "__enter__($self, /)\n"
    "--\n"
    "\n"
    "Open the batch; the handle.";

// Docstring of Batch.__exit__. Whether the block raised decides between writing its commits and
// taking them back; in both cases the block's exception is not swallowed.
constexpr const char kBatchExitDoc[] =
    "__exit__($self, exc_type, exc_value, traceback, /)\n"
    "--\n"
    "\n"
    "Write the block's commits, or take them back when the block raised (whose\n"
    "exception goes on).";

}  // namespace quillmar::py::writer_docs
