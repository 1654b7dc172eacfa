"""A tamper-evident decision log for AI agent runs.

Each step of a run (what a person requested and required, the candidates
proposed, their evaluations, the selections among them and the retractions of
records found wrong) is a record: a statement by one author whose payload is
canonical JSON, whose id is the SHA-256 of its canonical content, and which may
carry its author's Ed25519 signature. A verifier judges every record against
a rules object, and a log exports as a receipt that anyone can validate
offline.

Record is a read-only view of one record. default_rules builds starter rules
for a new log, binding each actor to a role."""

from collections.abc import Sequence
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
