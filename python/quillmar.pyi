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
receipt; each of its recording methods returns a Commit. Record is a
read-only view of one record. default_rules builds starter rules for a new
log, binding each actor to a role. A failure of a log raises RuntimeError, as
LogLockedError, WriterPoisonedError, LogCorruptError or LogFullError when
that is its cause."""

from collections.abc import Sequence
from types import TracebackType
from typing import Any, final

__version__: str

def validate(data: bytes, require_profile: str | Sequence[str] | None = None) -> Report:
    """Validate a receipt offline and return a [`Report`]. This performs the same
    replay the `quillmar validate` CLI does: ids, chain, every verdict
    re-derived, evidence, taint, and the standing section. It never raises for
    an invalid receipt - an unparseable or failing receipt returns a `Report`
    with `status == "invalid"` and `problem` or `reason` set.

    `require_profile` is None, one profile id (e.g. `"quillmar-core-v1"`) or a
    list of ids. The requested profiles are evaluated on top of the verdict and
    reported in `Report.profiles` after the declared ones, in request order; an
    unknown id is reported with status `"Unknown"`, never raised. Any other
    value raises `ValueError`."""

def read(data: bytes) -> Receipt:
    """Parse a receipt for inspection. Raises `ValueError` if the bytes are not a
    parseable receipt. Reading does not verify - use [`validate`] for the
    decision."""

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
        validation could not even reach replay."""
    @property
    def spec_version(self) -> str:
        """Spec version the receipt declared (empty string if unparseable)."""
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

@final
class Receipt:
    """A parsed receipt, for inspection. Reading does not verify: call
    [`validate`] for the Clean / Tainted / Invalid decision. A record's fields
    are as recorded; only replay confirms they are consistent.

    The receipt also answers the named query set (`descent`,
    `descendants`, `siblings`, `frontier`, `standing`, `evidence`,
    `selected`); those methods replay the receipt first and raise
    `ValueError` if it does not verify."""

    @property
    def spec_version(self) -> str:
        """Spec version the receipt declares (e.g. `"0.3"`)."""
    @property
    def records(self) -> list[Record]:
        """The records in order, from genesis (subjects and verdicts)."""
    def __len__(self) -> int: ...
    def descent(self, id: str) -> dict[str, Any]:
        """q1: where the candidate `id` comes from. Returns `{"line": [{"node", "via"}],
        "target"}`: every record its lineage reaches, breadth first, each once, with
        the label of the edge that first reached it (`"continuation-anchor"`,
        `"parent"` or `"derivation"`)."""
    def descendants(self, id: str) -> dict[str, Any]:
        """q2: the accepted candidates whose descent passes through the record `id`
        (of any kind), in log order. Returns `{"descendants": [node], "target"}`."""
    def siblings(self, id: str) -> dict[str, Any]:
        """q3: the accepted candidates of the same generation as the candidate `id`
        (the same basis and the same Cause targets), in log order. Returns
        `{"siblings": [node], "target"}`; a root candidate has none."""
    def frontier(self) -> dict[str, Any]:
        """q4: the accepted candidates still awaiting a decision (`"unconsidered"`) or
        chosen but not yet continued (`"selected-no-continuation"`). Returns
        `{"frontier": [{"node", "reason"}]}`."""
    def standing(self, id: str) -> dict[str, Any]:
        """q5: the standing of the record `id` and the live selections that restore it.
        Returns `{"node", "restorations": [hex]}`."""
    def evidence(self, id: str) -> dict[str, Any]:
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
        """Logical time (1-based commit counter)."""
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
        record's canonical `data` bytes, decoded as UTF-8."""

# An artifact entry given as a dict: "scheme", "digest" and optionally "name".
_ArtifactDict = dict[str, str] | dict[str, str | None]
_Artifacts = Sequence[str | _ArtifactDict]
_Signers = dict[str, str] | dict[str, bytes] | dict[str, str | bytes]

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
    keys (a 32-byte seed as 64 hex characters or as `bytes`), and a record is
    signed with the key of its own author. `max_log_bytes` is the size the
    log's record file may reach, 64 MiB unless given (a receipt of a log past
    64 MiB is more than a validator takes).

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
    of its `with` block, or its collection, which warns (`ResourceWarning`)."""

    def __new__(
        cls, log_dir: str, rules: str, signers: _Signers | None = None, *, max_log_bytes: int = 67108864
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
        request: str,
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
        continues: str | None = None,
        parent: str | None = None,
        derives_from: Sequence[str] | None = None,
        upgrades: str | None = None,
        manifest: str | None = None,
        artifacts: _Artifacts | None = None,
    ) -> Commit:
        """Record a Candidate (a proposed source state). Basis is chosen by exactly
        one of: nothing (a root), `continues` (the anchor Selection's id) with
        `parent` (the continued candidate's id), `derives_from` (one or more
        candidate ids) or `upgrades` (an accepted, unretracted candidate with
        the same `git_tree`, bound anew). `git_tree` and `git_commit` are git
        object ids for `algo` (`"sha1"` or `"sha256"`), recorded as reported.
        With `manifest`, a directory path, the tree is walked and its manifest
        hash recorded (binding `"manifest"`); otherwise the binding is
        `"reported"`. `artifacts` are `"scheme:digest[:name]"` strings or dicts
        with `scheme`, `digest` and optional `name`, stored in canonical order
        without repeats. Lineage is judged by replay: a refused candidate is
        committed and rejected."""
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
    ) -> Commit:
        """Record an Evaluation of a candidate. Exactly one outcome: `passed`,
        `failed`, `score` (which needs `scale`, 0 to 255), `blocked`,
        `insufficient`, `stale` or `not_run`. The last four, and any of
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
        consider: Sequence[str],
        *,
        choose: Sequence[str] | None = None,
        uses_eval: Sequence[str] | None = None,
        none: bool = False,
        replaces: str | None = None,
        rationale: str | None = None,
    ) -> Commit:
        """Record a Selection over candidates, or a reaffirmation. Exactly one of
        `choose` (the chosen candidate ids, with `uses_eval`: the evaluations
        the choice rests on, at least one) or `none=True` is required.
        `consider` lists every candidate considered, at least one. `replaces`
        names an earlier Selection that this one reaffirms. Whether the
        candidates are live and their evidence enough is judged by replay: a
        refused selection is committed and rejected."""
    def retract(self, author: str, target: str, reason: str) -> Commit:
        """Retract a committed record: assert its content is wrong. The target
        and every accepted record resting on it become tainted. Ownership is
        enforced by replay: only the target's author may retract it, or an admin
        actor (`default_rules(admins=...)`); an Executor may never retract, and
        a Verdict or Retraction cannot be retracted. A rejected retraction is
        still committed. `reason` is recorded as given."""
    @property
    def head(self) -> str:
        """The current head id, lowercase hex (all-zero for an empty log)."""
    @property
    def records(self) -> list[Record]:
        """The committed records in order (subjects and verdicts)."""
    def receipt(self, profiles: Sequence[str] | None = None) -> bytes:
        """Export the log as a portable receipt (canonical JSON bytes). Feed it to
        [`validate`] for the offline decision. `profiles` lists the profile ids
        the receipt declares (for example `"quillmar-core-v1"`); a declaration
        is not evaluated here, and every validator re-checks it. An unknown or
        repeated id raises `ValueError`."""
    def descent(self, id: str) -> dict[str, Any]:
        """q1 `descent(id)`: the line of descent from a candidate back to its
        roots, breadth first, each ancestor once with the label of the edge
        that first reached it (`"continuation-anchor"`, `"parent"` or
        `"derivation"`): `{"line": [{"node", "via"}], "target"}`."""
    def descendants(self, id: str) -> dict[str, Any]:
        """q2 `descendants(id)`: every candidate whose descent passes through
        the record, in log order: `{"descendants": [node], "target"}`."""
    def siblings(self, id: str) -> dict[str, Any]:
        """q3 `siblings(id)`: the candidate's generation (same anchor Selection,
        or same derivation sources), in log order; a root has none:
        `{"siblings": [node], "target"}`."""
    def frontier(self) -> dict[str, Any]:
        """q4 `frontier()`: candidates no accepted Selection considered, and
        candidates chosen but not yet continued:
        `{"frontier": [{"node", "reason"}]}`, the reason `"unconsidered"` or
        `"selected-no-continuation"`."""
    def standing(self, id: str) -> dict[str, Any]:
        """q5 `standing(id)`: the record's standing, taint, and retraction
        (in its node) and the Selections that restore it:
        `{"node", "restorations": [hex id]}`."""
    def evidence(self, id: str) -> dict[str, Any]:
        """q6 `evidence(id)`: what the record rests on. For a Selection, its own
        evaluations; for a Candidate, those of every Selection in its descent:
        `{"rests_on": [{"evidence", "selection"}], "target"}`."""
    def selected(self, objective: str) -> dict[str, Any]:
        """q7 `selected(objective)`: the accepted Selected selections whose
        objective is exactly `objective`, with their chosen candidates and
        evidence: `{"objective", "selections": [{"chosen", "evidence",
        "selection"}]}`."""
    def __len__(self) -> int: ...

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

class LogFullError(RuntimeError):
    """The log has reached its size limit (`max_log_bytes`) or used up its logical
    times: it accepts no further commits."""

def default_rules(
    authors: dict[str, str],
    max_context: int = 200,
    admins: Sequence[str] | None = None,
    reaffirmers: Sequence[str] | None = None,
    signed: bool = False,
    author_keys: dict[str, Sequence[str]] | None = None,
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
    records. `author_keys` pins actors to their Ed25519 public keys (64
    lowercase hex characters each): every record a pinned actor authors must
    be signed with one of them.

    Like `quillmar rules init`, the result carries the `quillmar-core-v1`
    baseline evidence thresholds (Candidate Reported, Evaluation Reported,
    Selection Inferred - the schema base classes).

    Example:

        rules = quillmar.default_rules(
            {"agent": "provider", "evaluator": "provider"},
            admins=["agent"],
        )
        writer = quillmar.Writer("./log", rules)
    """
