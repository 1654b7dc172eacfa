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
decision on them. Record is a read-only view of one record."""

from collections.abc import Sequence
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
        """Whether the author carries a signature."""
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
