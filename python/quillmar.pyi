"""A tamper-evident decision log for AI agent runs.

Each step of a run (what a person requested and required, the candidates
proposed, their evaluations, the selections among them and the retractions of
records found wrong) is a record: a statement by one author whose payload is
canonical JSON, whose id is the SHA-256 of its canonical content, and which may
carry its author's Ed25519 signature. A verifier judges every record against
a rules object, and a log exports as a receipt that anyone can validate
offline.

Record is a read-only view of one record."""

from typing import final

__version__: str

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
