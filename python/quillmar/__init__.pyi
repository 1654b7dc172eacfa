"""A tamper-evident decision log for AI agent runs.

Each step of a run (what a person requested and required, the candidates
proposed, their evaluations, the selections among them and the retractions of
records found wrong) is a record: a statement by one author whose payload is
canonical JSON, whose id is the SHA-256 of its canonical content, and which may
carry its author's Ed25519 signature. A verifier judges every record against
a rules object, and a log exports as a receipt that anyone can validate
offline.

read(data) parses receipt bytes into a Receipt for inspection and its
lineage queries; validate(data) replays them offline into a Report, the
decision on them. Writer records a run into a log directory and exports its
receipt; each of its recording methods returns a Commit, and its batch()
returns a Batch, a context manager whose with block's commits are made
durable together at the block's end. Its tool_call
records one tool call, an action and its result, through a ToolCall
context manager, and raises RecordRejected when the verifier rejects a
record the call needs accepted. Its aio is an AsyncWriter, whose methods
record as the Writer's do and are awaited off the event loop's thread.
Record is a read-only view of one record.
default_rules builds starter rules for a new log, binding each actor to a
role. generate_key makes an Ed25519 signer key text for a Writer's signers
and verifier_key gives its public half for the rules' author_keys, as the
quillmar key command does. A failure of a log raises RuntimeError, as LogLockedError,
WriterPoisonedError, LogCorruptError or LogFullError when that is its cause;
LogRulesMismatchError, a LogCorruptError, when the log's intact records do
not replay under the rules given."""

import os
from collections.abc import Awaitable, Callable, Sequence
from types import TracebackType
from typing import Any, Literal, NoReturn, TypeVar, final

from quillmar._gate import Run as _Run

_F = TypeVar("_F", bound=Callable[..., Any])

__version__: str
__all__ = [
    "AsyncWriter",
    "Batch",
    "Commit",
    "LogCorruptError",
    "LogFullError",
    "LogLockedError",
    "LogRulesMismatchError",
    "Receipt",
    "Record",
    "RecordRejected",
    "Report",
    "ToolCall",
    "Writer",
    "WriterPoisonedError",
    "default_rules",
    "generate_key",
    "read",
    "validate",
    "verifier_key",
    "__version__",
]

def validate(
    data: bytes,
    require_profile: str | Sequence[str] | None = None,
    *,
    rules_hash: str | None = None,
    head: str | None = None,
    checkpoint: str | bytes | None = None,
    log_key: str | None = None,
    witness_keys: Sequence[str] | None = None,
    witnesses: int = 0,
    origin: str | None = None,
    policy: str | None = None,
) -> Report:
    """Validate a receipt offline and return a [`Report`]. This performs the same
    replay the `quillmar validate` CLI does: ids, chain, every verdict
    re-derived, evidence, taint, and the standing section. `data` must be
    `bytes` (a `bytearray`, `memoryview` or `str` raises `TypeError`). It never
    raises for an invalid receipt - an unparseable or failing receipt returns
    a `Report` with `status == "invalid"` and `problem` or `reason` set.

    `require_profile` is None, one profile id (e.g. `"quillmar-core-v1"`) or a
    list of ids. The requested profiles are evaluated on top of the verdict and
    reported in `Report.profiles` after the declared ones, in request order; an
    unknown id is reported with status `"Unknown"`, never raised. Any other
    value raises `ValueError`.

    The keyword arguments set requirements, which `Report.requirements_met`
    and `Report.unmet` answer without changing `status`: every declared or
    requested profile must be met; `rules_hash` and `head` (64 lowercase hex
    characters) pin the report's hashes; `checkpoint` (a signed checkpoint
    note, str or bytes) must be signed by `log_key` (a verifier key text),
    name `origin` (by default the log key's name), carry the cosignatures of
    at least `witnesses` of `witness_keys`, and have the root of the
    receipt's first records. Witness keys may be of type 0x04 (timestamped
    cosignatures) or plain Ed25519 keys. `policy` (a trust policy's text:
    log, witness, group and quorum lines) replaces `log_key`, `witness_keys`
    and `witnesses`: the note must be signed by the policy's log named by its
    origin and cosigned as its quorum says. A malformed hash, key, policy or
    origin, a `witnesses` count above `len(witness_keys)`, a checkpoint
    without `log_key` or `policy`, `policy` with keys, and key arguments
    without a checkpoint raise `ValueError`."""

def read(data: bytes) -> Receipt:
    """Parse a receipt for inspection. `data` must be `bytes` (else `TypeError`);
    raises `ValueError` if the bytes are not a parseable receipt. Reading does
    not verify - use [`validate`] for the decision."""

@final
class Report:
    """The result of validating a receipt. A read-only view of the core report:
    every field is re-derived by validation, never trusted from the receipt."""

    @property
    def status(self) -> str:
        """`"clean"`, `"tainted"`, or `"invalid"`."""
    @property
    def is_clean(self) -> bool:
        """True only for a `"clean"` receipt."""
    @property
    def reason(self) -> str | None:
        """Verifier reason code for the first violation when replay failed."""
    @property
    def problem(self) -> str | None:
        """Structural problem (unparseable bytes, unsupported spec version) when
        validation could not even reach replay; also a size, record, payload or
        ref limit exceeded, or malformed profile declarations. A report with a
        problem has no `reason` and evaluates no profiles."""
    @property
    def spec_version(self) -> str:
        """Spec version the receipt declared (empty string if unparseable). Empty
        too for bytes over the size limit, which are not parsed."""
    @property
    def record_count(self) -> int: ...
    @property
    def checked_records(self) -> int: ...
    @property
    def last_time(self) -> int: ...
    @property
    def head_hash(self) -> str:
        """Lowercase hex of the SHA-256 head hash (compare against an anchored
        head attestation)."""
    @property
    def rules_hash(self) -> str:
        """Lowercase hex of the SHA-256 rules hash (compare against rules agreed
        out of band)."""
    @property
    def retracted(self) -> list[str]:
        """Hex ids of retracted records."""
    @property
    def tainted(self) -> list[str]:
        """Hex ids of tainted records."""
    @property
    def standing(self) -> dict[str, Any]:
        """The replay-derived standing section (spec 0.3) as a dict:
        `{"compromised": [hex], "unsound": [hex], "restorations": {hex: [hex]}}`.
        `compromised` holds candidates, `unsound` selections, and `restorations`
        maps an unsound selection to the selections that restore it; ids ascend."""
    @property
    def profiles(self) -> list[dict[str, Any]]:
        """Profile results as dicts, declared profiles first in declaration order,
        then requested ids the receipt did not declare, in request order. Keys:
        `"id"`, `"hash"` (hex of the evaluated clause table, zeros when the id
        is unknown), `"status"` (`"Conformant"`, `"NonConformant"` or
        `"Unknown"`), `"declared"`, `"declaration_matches"` (`None` when not
        declared or unknown), `"met"` and `"clauses"` (dicts with `"id"`,
        `"passed"` and `"detail"`, in table order)."""
    @property
    def requirements_met(self) -> bool:
        """True when every requirement holds: each profile the receipt declares or
        the caller requested is met, and so is every pin and checkpoint given to
        `validate`. Independent of `status`: a clean receipt can fail a
        requirement, and a requirement cannot make a receipt clean."""
    @property
    def unmet(self) -> list[str]:
        """One text per requirement that does not hold, in this order: profiles (in
        the order of `profiles`), the rules hash, the head hash, the checkpoint.
        Empty exactly when `requirements_met` is True."""
    @property
    def ok(self) -> bool:
        """True exactly when the receipt is clean and every requirement holds
        (`is_clean and requirements_met`): the one answer to "did it pass?". A
        report has no truth value: `if report:` raises `TypeError`."""
    def __bool__(self) -> NoReturn: ...

@final
class Receipt:
    """A parsed receipt, for inspection. Reading does not verify: call
    [`validate`] for the Clean / Tainted / Invalid decision. A record's fields
    are as recorded; only replay confirms they are consistent.

    The receipt also answers the named query set (`descent`,
    `descendants`, `siblings`, `frontier`, `standing`, `evidence`,
    `selected`); those methods replay the receipt first and raise
    `ValueError` if it does not verify. They raise `ValueError` too for an
    `id` that is not 64 lowercase hex characters, an unknown or rejected
    record, or a record of the wrong kind."""

    @property
    def spec_version(self) -> str:
        """Spec version the receipt declares (e.g. `"0.3"`)."""
    @property
    def records(self) -> list[Record]:
        """The records in order, from genesis (subjects and verdicts)."""
    def __len__(self) -> int: ...
    def descent(self, id: _RecordId) -> dict[str, Any]:
        """q1: where the candidate `id` comes from. Returns `{"line": [{"node", "via"}],
        "target"}`: every record its lineage reaches, breadth first, each once, with
        the label of the edge that first reached it (`"continuation-anchor"`,
        `"parent"` or `"derivation"`)."""
    def descendants(self, id: _RecordId) -> dict[str, Any]:
        """q2: the accepted candidates whose descent passes through the record `id`
        (of any kind), in log order. Returns `{"descendants": [node], "target"}`."""
    def siblings(self, id: _RecordId) -> dict[str, Any]:
        """q3: the accepted candidates of the same generation as the candidate `id`
        (the same basis and the same Cause targets), in log order. Returns
        `{"siblings": [node], "target"}`; a root candidate has none."""
    def frontier(self) -> dict[str, Any]:
        """q4: the accepted candidates still awaiting a decision (`"unconsidered"`) or
        chosen but not yet continued (`"selected-no-continuation"`). Returns
        `{"frontier": [{"node", "reason"}]}`."""
    def standing(self, id: _RecordId) -> dict[str, Any]:
        """q5: the standing of the record `id` and the live selections that restore it.
        Returns `{"node", "restorations": [hex]}`."""
    def evidence(self, id: _RecordId) -> dict[str, Any]:
        """q6: the selections a candidate or selection `id` rests on, each with the
        evaluations it used. Returns `{"rests_on": [{"evidence", "selection"}],
        "target"}`."""
    def selected(self, objective: str) -> dict[str, Any]:
        """q7: the accepted selections that chose for exactly this `objective`, in log
        order. Returns `{"objective", "selections": [{"chosen", "evidence",
        "selection"}]}`."""

@final
class Record:
    """One record in a receipt. A read-only view; the enum-valued fields (`kind`,
    `author_type`, `evidence`, and each ref's `type`) are shown as their
    variant names."""

    @property
    def id(self) -> str:
        """Content-address id, lowercase hex."""
    @property
    def kind(self) -> str:
        """Record kind (e.g. `"Candidate"`, `"Selection"`, `"Verdict"`)."""
    @property
    def time(self) -> int:
        """Logical time (1-based commit counter). Every record has its own: a
        commit's subject and its Verdict take two."""
    @property
    def author_id(self) -> str:
        """Author actor id."""
    @property
    def author_type(self) -> str:
        """Author role (`"User"`, `"Provider"`, `"System"`, `"Executor"`,
        `"Verifier"`)."""
    @property
    def signed(self) -> bool:
        """Whether the author carries a signature; not that it is valid (see
        `signature_verified`)."""
    @property
    def signature_verified(self) -> bool:
        """Whether a verifier checked the record's signature and found it valid:
        True only for a signed record accepted by the log of the `Writer` it comes
        from. A rejected record's signature is not verified (the verifier stops
        at the first failing check), nor is any signature of a receipt that was
        read and not validated."""
    @property
    def evidence(self) -> str:
        """Evidence class (`"Deterministic"`, `"Verified"`, `"Reported"`,
        `"Inferred"`, `"Assumed"`)."""
    @property
    def schema(self) -> str:
        """Schema id, lowercase hex."""
    @property
    def refs(self) -> list[dict[str, str]]:
        """Typed edges to prior records, as `{"type": str, "target": hex}` dicts."""
    @property
    def payload_json(self) -> str:
        """The raw payload as a JSON string (parse with `json.loads`). This is the
        record's canonical `data` bytes, decoded as UTF-8. Bytes that are not
        valid UTF-8 are replaced by U+FFFD, and a receipt that was read and not
        validated may hold data that is not canonical."""

# An artifact entry given as a dict: "scheme", "digest" and optionally "name".
_ArtifactDict = dict[str, str] | dict[str, str | None]
# A record id: its 64 lowercase hex characters, or the Commit that recorded it.
_RecordId = str | Commit
# A file-system path.
_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]
_Artifacts = Sequence[str | _ArtifactDict]
_Signers = dict[str, str] | dict[str, bytes] | dict[str, str | bytes]
# A JSON value as Python holds it: an action's params.
_Json = None | bool | int | float | str | Sequence[Any] | dict[str, Any]
# An action described before it is recorded, for an exact approval: the arguments of Writer.action.
_ApprovedAction = dict[str, Any]
# A plan task: "id", "description", "kind" and "done_when", then the optional members.
_PlanTask = dict[str, Any]

@final
class Commit:
    """The outcome of committing one record. The record is durably appended and
    immediately judged by replay. A *rejected* record is still committed - it
    is durable evidence that a proposal was refused - so `accepted` is `False`
    and `reason` carries the verifier's reason code; the writer does not raise."""

    @property
    def id(self) -> str:
        """Content-address id of the committed record, lowercase hex."""
    @property
    def accepted(self) -> bool:
        """`True` if the record was accepted by replay, `False` if rejected."""
    @property
    def result(self) -> str:
        """`"accept"` or `"reject"`."""
    @property
    def reason(self) -> str | None:
        """Verifier reason code when the record was rejected."""

@final
class Writer:
    """Records evolution to a persistent, single-writer log. A thin wrapper over
    the core `LogWriter`: it holds the same exclusive `.lock` on the log
    directory, re-verifies the existing log when it opens it, and replays every
    commit through the verifier before it returns. `rules` are the verifier
    rules the log is committed under, given as a JSON string (the same object a
    receipt embeds under `"rules"`); `signers` maps actor ids to Ed25519 signing
    keys (a signer key text `PRIVATE+KEY+name+hash+data` as [`generate_key`]
    and `quillmar key generate` make it, or a 32-byte seed as 64 lowercase hex
    characters or as 32 `bytes`; white space around a text is ignored and
    anything else raises `ValueError`), and a record is signed with the key of
    its own author. A signer whose public key the rules do not pin for its
    actor, when they pin any (`author_keys`), is refused with `ValueError`
    before the log is opened: its records would be rejected.
    `max_log_bytes` is the size the log's record file may
    reach, 64 MiB unless given (a receipt of a log past 64 MiB is more than a
    validator takes).

    Each recording method returns a [`Commit`]: a record the verifier rejects
    is committed all the same. The query methods answer the named lineage
    questions over the log as dicts and lists, exactly as a receipt of the same
    log answers them; they raise `ValueError` for an id that is not 64
    lowercase hex characters, an unknown or rejected record, or a record of the
    wrong kind. Failures of the log raise `RuntimeError`, as one of its
    subclasses `LogLockedError`, `WriterPoisonedError`, `LogCorruptError` and
    `LogFullError` when that is their cause.

    Concurrency: the log is deliberately single-writer. Generate
    candidates concurrently, then record them serially through one `Writer`.
    A `Writer` belongs to the thread and the process that created it (a child
    forked with it cannot use it) and holds the lock until `close()`, the end
    of its `with` block, or its collection, which warns (`ResourceWarning`).
    With `shared=True` it serves every thread of that process: calls from
    several threads take turns, each waiting without the interpreter lock,
    and commits are written in the order they were judged."""

    def __new__(
        cls,
        log_dir: _Path,
        rules: str,
        signers: _Signers | None = None,
        *,
        max_log_bytes: int = 67108864,
        shared: bool = False,
    ) -> Writer: ...
    def close(self) -> None:
        """Release the directory lock and the record file now. Every later call on
        this Writer raises `RuntimeError`; closing it again does nothing."""
    def __enter__(self) -> Writer:
        """The Writer itself, for `with quillmar.Writer(...) as w:`."""
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
        /,
    ) -> None:
        """Close the Writer at the end of its `with` block, however the block ends
        and whatever other references to it remain."""
    def request(self, author: str, objective: str) -> Commit:
        """Record a Request: what a person asked for (spec 0.4 surfaces bind
        requirements to it). `objective` is recorded as given, in the rules'
        space. The verifier accepts a Request only from a User; another
        author's Request is committed and rejected."""
    def requirement(
        self,
        author: str,
        request: _RecordId,
        key: str,
        description: str,
        *,
        required: bool = True,
        expected_evidence: str | None = None,
        provenance: str | None = None,
    ) -> Commit:
        """Record a Requirement under a request (spec 0.4): an addressable
        criterion that evaluations can cite by id. `request` must be an accepted
        Request of this log; `key` and `description` must be non-empty; an
        Executor or Verifier cannot author one. Provenance is bound to the
        author's role: `"user_authored"` (or `"user-authored"`) for a User,
        `"derived"` for a Provider or System, and the role's own when
        `provenance` is None. `expected_evidence` is recorded, not interpreted.
        A key already live under the request is committed and rejected."""
    def candidate(
        self,
        author: str,
        git_tree: str,
        *,
        git_commit: str | None = None,
        algo: str = "sha1",
        note: str | None = None,
        continues: _RecordId | None = None,
        parent: _RecordId | None = None,
        derives_from: Sequence[_RecordId] | None = None,
        upgrades: _RecordId | None = None,
        manifest: _Path | None = None,
        artifacts: _Artifacts | None = None,
    ) -> Commit:
        """Record a Candidate (a proposed source state). Basis is chosen by exactly
        one of: nothing (a root), `continues` (the anchor Selection's id) with
        `parent` (the continued candidate's id), `derives_from` (one or more
        candidate ids) or `upgrades` (an accepted, unretracted candidate with
        the same `git_tree`, bound anew). `git_tree` and `git_commit` are git
        object ids for `algo` (`"sha1"` or `"sha256"`), recorded as reported; an
        id that is not lowercase hex of the algorithm's length (40 or 64) is
        committed and rejected (`SourceBindingInvalid`). With `manifest`, a
        directory path, the tree is walked and its manifest
        hash recorded (binding `"manifest"`); otherwise the binding is
        `"reported"`. `artifacts` are `"scheme:digest[:name]"` strings or dicts
        with `scheme`, `digest` and optional `name`, stored in canonical order
        without repeats. Lineage is judged by replay: a refused candidate is
        committed and rejected."""
    def evaluate(
        self,
        author: str,
        candidate: _RecordId,
        criterion: str,
        *,
        passed: bool = False,
        failed: bool = False,
        score: int | None = None,
        scale: int | None = None,
        procedure: str | None = None,
        uses: Sequence[_RecordId] | None = None,
        blocked: bool = False,
        insufficient: bool = False,
        stale: bool = False,
        not_run: bool = False,
        evaluator: str | None = None,
        evaluator_version: str | None = None,
        procedure_hash: str | None = None,
        input_hash: str | None = None,
        basis: str | None = None,
        requirements: Sequence[_RecordId] | None = None,
        artifacts: _Artifacts | None = None,
        attested: bool = False,
    ) -> Commit:
        """Record an Evaluation of a candidate. Exactly one outcome: `passed`,
        `failed`, `score` (worth `score` / 10**`scale`, so it needs `scale`),
        `blocked`, `insufficient`, `stale` or `not_run`. A `score` beyond 2**53 - 1
        in magnitude raises `ValueError`. `scale` must be an int from 0 to 255
        (else `OverflowError`), but only 0 to 12 is accepted: a record with a
        larger scale is committed and rejected (`InvalidPayload`); without `score`,
        `scale` is not recorded. The last four outcomes, and any of
        `evaluator`, `evaluator_version`, `procedure_hash`, `input_hash`,
        `basis`, `requirements` or `artifacts`, select the extended shape
        (schema `"quillmar.evaluation.v2"`), which needs both `evaluator` and
        `basis` (`"recomputed"` or `"declared"`, as the caller declares it):
        giving only part of it raises `ValueError`. `requirements` are ids of
        accepted Requirements of this log, each cited once; `uses` adds Use
        references to further records. With `attested=True` (extended shape
        only) the schema is `"quillmar.evaluation.attested.v1"` and the Writer
        must hold a signer for `author`."""
    def select(
        self,
        author: str,
        objective: str,
        consider: Sequence[_RecordId],
        *,
        choose: Sequence[_RecordId] | None = None,
        uses_eval: Sequence[_RecordId] | None = None,
        none: bool = False,
        replaces: _RecordId | None = None,
        rationale: str | None = None,
    ) -> Commit:
        """Record a Selection over candidates, or a reaffirmation. Exactly one of
        `choose` (the chosen candidate ids, with `uses_eval`: the evaluations
        the choice rests on, at least one) or `none=True` is required.
        `consider` lists every candidate considered, at least one. `replaces`
        names an earlier Selection that this one reaffirms. Whether the
        candidates are live and their evidence enough is judged by replay: a
        refused selection is committed and rejected."""
    def retract(self, author: str, target: _RecordId, reason: str) -> Commit:
        """Retract a committed record: assert its content is wrong. The target
        and every accepted record resting on it become tainted. Ownership is
        enforced by replay: only the target's author may retract it, or an admin
        actor (`default_rules(admins=...)`); an Executor may never retract, and
        a Verdict or Retraction cannot be retracted. A rejected retraction is
        still committed. `reason` is recorded as given."""
    def capability(
        self,
        author: str,
        actor: str,
        action_class: str,
        *,
        scope: str | None = None,
        mode: str = "Auto",
        expiry: int | None = None,
    ) -> Commit:
        """Record a Capability: `actor` (a Provider of the rules) may take actions
        of `action_class` in `scope` (64 hex characters; the rules' space, the
        scope of the Writer's requests, when None). `mode` is `"Auto"` (the
        action needs nothing more), `"Ask"` (it needs an approval) or `"Deny"`
        (it is refused); `expiry` is the logical time from which the capability
        admits no action. The verifier accepts a Capability from a User or the
        System. A capability for the same actor, class and scope as a live one
        replaces it (a Replace reference to it)."""
    def approval(
        self,
        author: str,
        *,
        action_class: str | None = None,
        actor: str | None = None,
        scope: str | None = None,
        expiry: int | None = None,
        action: str | _ApprovedAction | None = None,
    ) -> Commit:
        """Record an Approval, which actions under an `"Ask"` capability need.
        Exactly one of `action_class` (a class approval: every action of the class
        in `scope`, by `actor` or, when None, by any actor) or `action` (an exact
        approval of one action, used up by it). An action is approved before it
        is recorded: give `action` as a dict of the arguments `action` will be
        given (`author`, `request`, `action_class`, `params`, optionally `scope`
        and `exec_mode`), and the approval names its action digest, computed as
        the verifier computes it; the approval's actor and scope are then the
        action's own. Or give the digest itself (64 hex characters) with `actor`.
        `expiry` is the logical time from which the approval covers no action.
        The verifier accepts an Approval from a User."""
    def action(
        self,
        author: str,
        request: _RecordId,
        action_class: str,
        params: _Json,
        *,
        scope: str | None = None,
        exec_mode: str = "Internal",
    ) -> Commit:
        """Record an Action a Provider takes for `request`, an accepted Request of
        this log. `params` is any JSON value (None, bool, int, float, str, and
        lists, tuples and dicts with str keys of them), recorded in canonical form.
        The scope is the request's (`scope`, when given, must be that one);
        `exec_mode` is `"Internal"` or `"External"` (the result of an external
        action must be signed by a pinned Executor). The references are found in
        the log: the request (Cause), the live Capability of the author, class
        and scope, and under an `"Ask"` capability the approval that covers the
        action (Require). A missing, denied or expired capability or approval, or
        a closed request, is judged by replay: the action is committed and
        rejected."""
    def result(
        self,
        author: str,
        action: _RecordId,
        status: str,
        output: str,
        *,
        artifacts: _Artifacts | None = None,
    ) -> Commit:
        """Record the Result of an accepted Action of this log, by the Executor that
        ran it: `status` `"Success"` or `"Failure"`, and its `output`.
        `artifacts` are `"scheme:digest[:name]"` strings or dicts, as for
        `candidate`. The schema follows the action's execution mode: an external
        action's result is an external receipt (`"quillmar.result.external_receipt.v1"`),
        which needs a signer for `author` in this Writer and the author's keys
        pinned by the rules, else `ValueError` before anything is written. A
        second result of the same action is committed and rejected."""
    def response(self, author: str, request: _RecordId, content: str, *, closes_request: bool = False) -> Commit:
        """Record a Response to `request`, an accepted Request of this log, at the
        next turn of its conversation (the number of responses accepted so far).
        With `closes_request=True` it closes the request, which the verifier
        admits only when no action of it is open and no plan for it is live.
        The verifier accepts a Response from a Provider."""
    def plan(self, author: str, request: _RecordId, tasks: Sequence[_PlanTask], *, status: str = "running") -> Commit:
        """Record a Plan for `request`, an accepted Request of this log: its tasks in
        order, and `status` `"running"`, `"completed"` or `"abandoned"`.
        Each task is a dict with `id`, `description`, `kind` (`"generic"`,
        `"inspect"`, `"search"`, `"extract"`, `"verify"`, `"write"` or
        `"summarize"`) and `done_when` (`"tool_success"`, `"non_empty_result"`,
        `"content_retrieved"` or `"final_response"`), and optionally
        `status` (`"pending"` when absent; `"running"`, `"done"`, `"failed"`,
        `"skipped"`), `depends_on` and `inputs_from` (ids of tasks of the plan,
        empty when absent), `tool_hint` and `produces` (None when absent),
        `result_record_id` (an accepted Result of an action for the request, for
        a task done or failed) and `on_failure` (`"abort"` when absent;
        `"continue"`, `"ask_user"`). Malformed tasks, dependencies in a cycle
        and task statuses that do not fit the plan's raise `ValueError`. A plan for
        a request with a live plan replaces it."""
    def usage(
        self, author: str, used_record: _RecordId, consuming_record: _RecordId, role: str, outcome: str
    ) -> Commit:
        """Record Usage: the author used `used_record` (a record of this log) in
        `role` for `consuming_record` (an accepted Result or Refusal of this
        log), with `outcome` `"Done"`, `"NotDone"` or `"NoChange"`. The
        verifier accepts Usage from a Provider or the System."""
    def refusal(self, author: str, target: _RecordId, target_kind: str, *, reason_code: str | None = None) -> Commit:
        """Record a Refusal of `target`, a record of this log of the kind
        `target_kind` names: `"Action"` (closes an open action), `"Request"`
        (closes an open request) or `"VerifiedEffect"` (an effect confirmation
        result). `reason_code`, a reason code name such as `"CapabilityDenied"`,
        is recorded. The verifier accepts a Refusal from a User or the System."""
    def summary(
        self,
        author: str,
        subject: _RecordId,
        summary_type: str,
        claim: bytes | str,
        *,
        scope: str | None = None,
        uses: Sequence[_RecordId] | None = None,
    ) -> Commit:
        """Record a Summary of `subject`, a record of this log: `summary_type`
        `"Procedure"`, `"Pattern"`, `"Lesson"` or `"StateSnapshot"` (one the
        rules allow), and `claim` (bytes, or a str recorded as its UTF-8 bytes).
        It rests on the records in `uses` (Use references; the subject when
        None). A summary of the same type, subject and scope as a live one
        replaces it. The verifier accepts a Summary from a Provider."""
    def tool_call(
        self,
        author: str,
        request: _RecordId,
        action_class: str,
        params: _Json,
        *,
        executor: str | None = None,
        scope: str | None = None,
        exec_mode: str = "Internal",
    ) -> ToolCall:
        """A context manager (`with` or `async with`) that records one tool call:
        the Action on entry, as `action(author, request, action_class, params,
        scope=..., exec_mode=...)` records it, and its Result on exit, by
        `executor` (None: the one actor the rules bind to the Executor role).
        When the Action is rejected the block does not run: entry raises
        `RecordRejected` carrying the Commit. A block that ends normally records
        `"Success"` with the text it set on the handle's `output`; one that
        raises records `"Failure"` with the exception's type and message, and
        the exception goes on. A rejected Result after a block that ended
        normally raises `RecordRejected`. Arguments that can never make both
        records (an unknown executor, an external action without a signer for a
        pinned executor) raise `ValueError` before anything is written. Under
        `async with`, each commit is judged on entry and exit and awaited off the
        event loop's thread, as `Writer.aio` awaits commits."""
    def run(self, user: str, objective: str) -> _Run:
        """A context manager (`with` or `async with`) for one run of an agent: entry
        records a Request by `user` for `objective` and makes it the current
        request of the context (a context variable: tasks, and threads started
        through `contextvars.copy_context` or `asyncio.to_thread`, inherit it;
        other threads find it while it is the only run open on this Writer).
        The handle's `id` is the request's id and `commit` its Commit; its
        `respond(author, content, closes_request=True)` records a Response.
        A rejected Request raises `RecordRejected` and the block does not run."""
    def tool(self, action_class: str, *, actor: str, executor: str | None = None) -> Callable[[_F], _F]:
        """A decorator that gates a function (sync or async) behind the log. Each
        call, inside `run`, records an Action of `action_class` by `actor` for
        the current request, its params the call's arguments by name (JSON
        values), before the function runs; a rejected Action (a capability that
        denies it, none, or an `"Ask"` capability without an approval) raises
        `RecordRejected` and the function does not run. The Result follows, by
        `executor` (None: the one actor the rules bind to the Executor role):
        `"Success"` with the return value (a str as it is, any other JSON value
        as its canonical JSON text), or `"Failure"` with the exception, which
        goes on. A call outside a run raises `RuntimeError`."""
    def batch(self) -> Batch:
        """A context manager whose commits are made durable together when its `with`
        block ends: one intent and one flush of the record file for the whole
        block, where each single commit flushes four times. Inside the block every
        recording method judges its record against the log and the block's earlier
        records, exactly as single commits would, and returns its Commit; a
        rejected record or a call that raises leaves the rest of the block as it
        is. The Writer's records, `len`, `head`, `head_hash` and queries include
        the block's records; `receipt` and `checkpoint` raise `RuntimeError`
        until the block ends, and so does entering a `tool_call` (its action must
        be durable before the tool runs). The block's Commits are acknowledged
        only when it ends without an exception. A block that raises takes every
        one of its commits back: nothing of it is written, the Writer is again
        what it was when the block began, and the exception goes on. When the
        write at the end fails the block raises `RuntimeError` ("commit failed:
        ..."), its commits are taken back as well unless they had reached stable
        storage, and the Writer is poisoned (`WriterPoisonedError`) if the record
        file may hold part of them, as after a failed commit; reopening the log
        repairs it. Batches nest: an inner
        block that raises takes back only its own commits, and only the outermost
        block's end writes. A crash at any moment leaves a log that the next open
        completes: everything acknowledged before is there, and of the block in
        flight at most its first commits, each whole."""
    @property
    def head(self) -> str:
        """The current head id, lowercase hex (all-zero for an empty log)."""
    @property
    def records(self) -> list[Record]:
        """The committed records in order (subjects and verdicts)."""
    @property
    def aio(self) -> AsyncWriter:
        """The awaitable recording methods of this Writer (an `AsyncWriter`):
        `await w.aio.request(...)` records as `w.request(...)` does, but waits for
        the disk on a thread of the running loop's executor, so the event loop
        goes on meanwhile; commits awaited together are written as one group."""
    @property
    def head_hash(self) -> str:
        """The head hash of the log as it stands, lowercase hex: the SHA-256 of every
        record id in order, the `head_hash` a report of its receipt shows. Pin it
        with `validate(..., head=...)`."""
    def checkpoint(self, key: str, origin: str | None = None) -> str:
        """Sign a checkpoint of the log as it stands and return the note as a str:
        the origin, the number of records and the base64 Merkle root of every
        record id in log order (leaves hashed as RFC 6962 hashes them), one a
        line, then a blank line and the signature line of `key`. `key` is a
        signed-note signer key text (`"PRIVATE+KEY+name+hash+data"`); `origin`
        names the log and defaults to the key's name. A malformed key or an
        origin that is not one line of text raises `ValueError`. Check the note
        with `validate(receipt, checkpoint=note, log_key=...)`: a receipt passes
        when its first records are exactly those the checkpoint covers."""
    def receipt(self, profiles: Sequence[str] | None = None) -> bytes:
        """Export the log as a portable receipt (canonical JSON bytes). Feed it to
        [`validate`] for the offline decision. `profiles` lists the profile ids
        the receipt declares (for example `"quillmar-core-v1"`); a declaration
        is not evaluated here, and every validator re-checks it. An unknown or
        repeated id raises `ValueError`."""
    def descent(self, id: _RecordId) -> dict[str, Any]:
        """q1 `descent(id)`: the line of descent from a candidate back to its
        roots, breadth first, each ancestor once with the label of the edge
        that first reached it (`"continuation-anchor"`, `"parent"` or
        `"derivation"`): `{"line": [{"node", "via"}], "target"}`."""
    def descendants(self, id: _RecordId) -> dict[str, Any]:
        """q2 `descendants(id)`: every candidate whose descent passes through
        the record, in log order: `{"descendants": [node], "target"}`."""
    def siblings(self, id: _RecordId) -> dict[str, Any]:
        """q3 `siblings(id)`: the candidate's generation (same anchor Selection,
        or same derivation sources), in log order; a root has none:
        `{"siblings": [node], "target"}`."""
    def frontier(self) -> dict[str, Any]:
        """q4 `frontier()`: candidates no accepted Selection considered, and
        candidates chosen but not yet continued:
        `{"frontier": [{"node", "reason"}]}`, the reason `"unconsidered"` or
        `"selected-no-continuation"`."""
    def standing(self, id: _RecordId) -> dict[str, Any]:
        """q5 `standing(id)`: the record's standing, taint, and retraction
        (in its node) and the Selections that restore it:
        `{"node", "restorations": [hex id]}`."""
    def evidence(self, id: _RecordId) -> dict[str, Any]:
        """q6 `evidence(id)`: what the record rests on. For a Selection, its own
        evaluations; for a Candidate, those of every Selection in its descent:
        `{"rests_on": [{"evidence", "selection"}], "target"}`."""
    def selected(self, objective: str) -> dict[str, Any]:
        """q7 `selected(objective)`: the accepted Selected selections whose
        objective is exactly `objective`, with their chosen candidates and
        evidence: `{"objective", "selections": [{"chosen", "evidence",
        "selection"}]}`."""
    def __len__(self) -> int: ...

@final
class Batch:
    """The context manager `Writer.batch` returns: its `with` block's commits are
    written together when the block ends, or taken back when it raises."""

    def __enter__(self) -> Batch:
        """Open the batch; the handle."""
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
        /,
    ) -> Literal[False]:
        """Write the block's commits, or take them back when the block raised (whose
        exception goes on)."""

@final
class AsyncWriter:
    """The awaitable recording methods of a Writer, from `Writer.aio`. Each takes
    the arguments of the Writer method of the same name and returns an
    awaitable of its `Commit`. The record is built and judged when the method
    is called, in the order of the calls; awaiting it waits, off the event
    loop's thread and without the interpreter lock, until its records are
    durable. Commits awaited concurrently (from tasks or threads) are made
    durable together, with one flush. Inside a `with w.batch():` block the
    commit joins the batch and the awaitable is complete at once."""

    @property
    def writer(self) -> Writer:
        """The Writer these methods record through."""
    def request(self, author: str, objective: str) -> Awaitable[Commit]:
        """`Writer.request`, awaitable: judged now, its `Commit` once it is durable."""
    def requirement(
        self,
        author: str,
        request: str,
        key: str,
        description: str,
        *,
        required: bool = True,
        expected_evidence: str | None = None,
        provenance: str | None = None,
    ) -> Awaitable[Commit]:
        """`Writer.requirement`, awaitable: judged now, its `Commit` once it is durable."""
    def candidate(
        self,
        author: str,
        git_tree: str,
        *,
        git_commit: str | None = None,
        algo: str = "sha1",
        note: str | None = None,
        continues: str | None = None,
        parent: str | None = None,
        derives_from: Sequence[str] | None = None,
        upgrades: str | None = None,
        manifest: str | None = None,
        artifacts: _Artifacts | None = None,
    ) -> Awaitable[Commit]:
        """`Writer.candidate`, awaitable: judged now, its `Commit` once it is durable."""
    def evaluate(
        self,
        author: str,
        candidate: str,
        criterion: str,
        *,
        passed: bool = False,
        failed: bool = False,
        score: int | None = None,
        scale: int | None = None,
        procedure: str | None = None,
        uses: Sequence[str] | None = None,
        blocked: bool = False,
        insufficient: bool = False,
        stale: bool = False,
        not_run: bool = False,
        evaluator: str | None = None,
        evaluator_version: str | None = None,
        procedure_hash: str | None = None,
        input_hash: str | None = None,
        basis: str | None = None,
        requirements: Sequence[str] | None = None,
        artifacts: _Artifacts | None = None,
        attested: bool = False,
    ) -> Awaitable[Commit]:
        """`Writer.evaluate`, awaitable: judged now, its `Commit` once it is durable."""
    def select(
        self,
        author: str,
        objective: str,
        consider: Sequence[str],
        *,
        choose: Sequence[str] | None = None,
        uses_eval: Sequence[str] | None = None,
        none: bool = False,
        replaces: str | None = None,
        rationale: str | None = None,
    ) -> Awaitable[Commit]:
        """`Writer.select`, awaitable: judged now, its `Commit` once it is durable."""
    def retract(self, author: str, target: str, reason: str) -> Awaitable[Commit]:
        """`Writer.retract`, awaitable: judged now, its `Commit` once it is durable."""
    def capability(
        self,
        author: str,
        actor: str,
        action_class: str,
        *,
        scope: str | None = None,
        mode: str = "Auto",
        expiry: int | None = None,
    ) -> Awaitable[Commit]:
        """`Writer.capability`, awaitable: judged now, its `Commit` once it is durable."""
    def approval(
        self,
        author: str,
        *,
        action_class: str | None = None,
        actor: str | None = None,
        scope: str | None = None,
        expiry: int | None = None,
        action: str | _ApprovedAction | None = None,
    ) -> Awaitable[Commit]:
        """`Writer.approval`, awaitable: judged now, its `Commit` once it is durable."""
    def action(
        self,
        author: str,
        request: str,
        action_class: str,
        params: _Json,
        *,
        scope: str | None = None,
        exec_mode: str = "Internal",
    ) -> Awaitable[Commit]:
        """`Writer.action`, awaitable: judged now, its `Commit` once it is durable."""
    def result(
        self,
        author: str,
        action: str,
        status: str,
        output: str,
        *,
        artifacts: _Artifacts | None = None,
    ) -> Awaitable[Commit]:
        """`Writer.result`, awaitable: judged now, its `Commit` once it is durable."""
    def response(self, author: str, request: str, content: str, *, closes_request: bool = False) -> Awaitable[Commit]:
        """`Writer.response`, awaitable: judged now, its `Commit` once it is durable."""
    def plan(self, author: str, request: str, tasks: Sequence[_PlanTask], *, status: str = "running") -> Awaitable[Commit]:
        """`Writer.plan`, awaitable: judged now, its `Commit` once it is durable."""
    def usage(self, author: str, used_record: str, consuming_record: str, role: str, outcome: str) -> Awaitable[Commit]:
        """`Writer.usage`, awaitable: judged now, its `Commit` once it is durable."""
    def refusal(self, author: str, target: str, target_kind: str, *, reason_code: str | None = None) -> Awaitable[Commit]:
        """`Writer.refusal`, awaitable: judged now, its `Commit` once it is durable."""
    def summary(
        self,
        author: str,
        subject: str,
        summary_type: str,
        claim: bytes | str,
        *,
        scope: str | None = None,
        uses: Sequence[str] | None = None,
    ) -> Awaitable[Commit]:
        """`Writer.summary`, awaitable: judged now, its `Commit` once it is durable."""

@final
class ToolCall:
    """One tool call recorded by `Writer.tool_call`: a context manager whose
    `action` is the Commit of its Action once entered, whose `result` is the
    Commit of its Result once exited, and whose `output` (a str, or None for
    none) the block sets to what the tool produced."""

    @property
    def action(self) -> Commit | None:
        """The Commit of the Action, once the call is entered; None before."""
    @property
    def result(self) -> Commit | None:
        """The Commit of the Result, once the call is exited; None before."""
    @property
    def output(self) -> str | None:
        """What the tool produced, recorded as the Result's output when the block
        ends normally (a str, or None for an empty output)."""
    @output.setter
    def output(self, value: str | None) -> None: ...
    def __enter__(self) -> ToolCall:
        """Record the Action; the handle when it is accepted."""
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        tb: TracebackType | None,
    ) -> Literal[False]:
        """Record the Result; the block's exception, if any, goes on."""
    def __aenter__(self) -> Awaitable[ToolCall]:
        """`__enter__`, as an awaitable."""
    def __aexit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        tb: TracebackType | None,
    ) -> Awaitable[Literal[False]]:
        """`__exit__`, as an awaitable."""

class RecordRejected(Exception):
    """A record the caller needed accepted was committed and rejected by the
    verifier; `commit` is its Commit, whose `reason` says why."""

    commit: Commit | None

class LogLockedError(RuntimeError):
    """The log directory is locked by another writer, in this process or another."""

class WriterPoisonedError(RuntimeError):
    """A commit of this writer entered its durable phase and did not finish: the
    writer refuses every further commit. Close it and open the log again, which
    repairs it."""

class LogCorruptError(RuntimeError):
    """The log's records contradict themselves: a frame that is not a record, a
    length prefix damaged before the end of the file, or records that do not
    replay under the rules given. The log is left as it is."""

class LogRulesMismatchError(LogCorruptError, ValueError):
    """The log's records are intact (each id is its record's hash, the times run
    1, 2, 3, ...) but do not replay under the rules given to `Writer`: the rules
    differ from those the log was written under (or its records were rewritten
    whole). The message names the first record that fails and why. A
    `LogCorruptError`, as this failure was before it had a class of its own,
    and a `ValueError`, as a log that does not verify under the rules given."""

class LogFullError(RuntimeError):
    """The log has reached its size limit (`max_log_bytes`) or used up its logical
    times: it accepts no further commits."""

def generate_key(name: str) -> str:
    """Make a new Ed25519 key named `name` and return its signer key text,
    `PRIVATE+KEY+name+hash+data`, as `quillmar key generate` writes it.

    The text is the secret: it signs records (`Writer(signers={actor: text})`)
    and checkpoints (`Writer.checkpoint(text)`). Keep it where only its owner
    can read it. [`verifier_key`] gives the public half, which the rules pin
    (`default_rules(author_keys={actor: [verifier]})`) and checkers take.

    `name` (a log's origin, a witness's or an actor's name) must not be empty
    and may hold no '+', no white space, no control character and no invisible
    format or bidirectional character (else `ValueError`)."""

def verifier_key(signer: str | bytes) -> str:
    """Return the verifier key text `name+hash+data` of a signer key text, as
    `quillmar key verifier` prints it.

    `signer` is the signer key text (a str, or the bytes of a key file);
    white space around it is ignored. Anything else raises `ValueError`,
    whose message never shows any part of what was given."""

def default_rules(
    authors: dict[str, str],
    max_context: int = 200,
    admins: Sequence[str] | None = None,
    reaffirmers: Sequence[str] | None = None,
    signed: bool = False,
    author_keys: dict[str, Sequence[str]] | None = None,
    *,
    summary_types: Sequence[str] | None = None,
    signed_kinds: Sequence[str] | None = None,
) -> str:
    """Build a starter verifier-rules JSON string, binding each actor id to a role.

    The Python counterpart to `quillmar rules init`: it removes the need to
    hand-author a rules object before opening a [`Writer`].

    `authors` maps an actor id to one of `user`, `provider`, `system`,
    `executor` or `verifier` (case-insensitive). The result is a JSON string
    ready to pass to `Writer`.

    `admins` lists actors allowed to retract records they did not author (a
    Retraction is otherwise valid only from the target's own author, and an
    Executor may never author one). `reaffirmers`, when non-empty, restricts
    reaffirming selections to the listed actors. Both must also appear in
    `authors`: an actor with no role binding could never author an accepted
    record.

    `max_context` is the declared `max_context_records`. `signed=True` requires
    signatures on Candidate, Evaluation, Selection, Retraction and Requirement
    records. `author_keys` pins actors to their Ed25519 public keys (each a
    verifier key text `name+hash+data` as [`verifier_key`] and `quillmar key
    generate` give it, or 64 lowercase hex characters; white space around it
    is ignored): every record a pinned actor authors must be signed with one
    of them; like `admins`, a pinned actor must also appear in `authors`.

    Like `quillmar rules init`, the result carries the `quillmar-core-v1`
    baseline evidence thresholds (Candidate Reported, Evaluation Reported,
    Selection Inferred - the schema base classes).

    An agent run's records need these roles: a User or the System grants a
    Capability, a User gives an Approval, a Provider takes an Action and
    writes a Response, Plan or Summary, an Executor records a Result (signed,
    with its key in `author_keys`, for an external action), a User or the
    System records a Refusal, a Provider or the System records Usage.
    `summary_types` limits the summary types allowed (all four when None:
    Procedure, Pattern, Lesson, StateSnapshot); `signed_kinds` names further
    kinds whose records must be signed, such as `["Approval", "Result"]`.

    Example:

        rules = quillmar.default_rules(
            {"agent": "provider", "evaluator": "provider"},
            admins=["agent"],
        )
        writer = quillmar.Writer("./log", rules)
    """
