"""What the recorders of agent frameworks share: the content policy, the operations a run is
recorded as, the applier that turns them into records through a shared Writer, and the worker that
commits them continuously off the application's threads.

A framework's hook (a span processor, a trace processor) only appends what it saw to a queue and
returns: it never waits for a commit and never raises into the application. One worker thread
takes everything queued so far, turns it into records inside one batch of the Writer (one flush
for all of them) and marks it durable; `force_flush` waits until what it was called after is."""

from __future__ import annotations

import datetime
import json
import logging
import os
import threading
import time
from collections import deque
from collections.abc import Callable, Iterable, Mapping
from dataclasses import dataclass, field
from typing import Any

from quillmar import Writer
from quillmar._canon import canonical_json, digest

logger = logging.getLogger("quillmar")
logger.addHandler(logging.NullHandler())

MODES = ("Auto", "Ask", "Deny")
# What the GenAI instrumentations read to decide whether to capture message content; the recorders
# follow the same setting unless told otherwise.
CAPTURE_ENV = "OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT"
_CAPTURING = {"true", "1", "yes", "span_only", "event_only", "span_and_event"}


def capture_from_environment() -> bool:
    return os.environ.get(CAPTURE_ENV, "").strip().lower() in _CAPTURING


# ---- values ---------------------------------------------------------------------------------------


def json_safe(value: Any, depth: int = 0) -> Any:
    """`value` as a JSON value the log accepts: tuples as lists, mapping keys as str; numbers the
    log refuses (beyond the I-JSON integer range, not finite), bytes and other objects as text."""
    if value is None or isinstance(value, (bool, str)):
        return value
    if isinstance(value, (int, float)):
        try:
            canonical_json(value)
            return value
        except ValueError:
            return repr(value)
    if depth >= 48:
        return str(value)
    if isinstance(value, Mapping):
        return {str(k): json_safe(v, depth + 1) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [json_safe(v, depth + 1) for v in value]
    if isinstance(value, (bytes, bytearray, memoryview)):
        return digest(bytes(value).hex())
    return str(value)


def parse_json_text(value: Any) -> Any:
    """Instrumentations write structured values either as they are or as JSON text: text that holds
    a JSON object or array is read back into the value."""
    if isinstance(value, str):
        text = value.strip()
        if text[:1] in ("{", "[") and text[-1:] in ("}", "]"):
            try:
                return json.loads(text)
            except ValueError:
                return value
    return value


@dataclass(frozen=True)
class Content:
    """Whether content (inputs, arguments, outputs, results) reaches the log as it is, or only as
    "sha256:" and the hex SHA-256 of its canonical JSON bytes."""

    capture: bool

    def __call__(self, value: Any) -> Any:
        value = json_safe(parse_json_text(value))
        return value if self.capture else digest(value)

    def text(self, value: Any) -> str:
        """Content recorded where the log holds text (an objective, a response): a str as it is,
        another value as its canonical JSON; or the digest."""
        kept = self(value)
        return kept if isinstance(kept, str) else canonical_json(kept)


def iso_time(unix_nanos: int | None) -> str | None:
    """Wall-clock time as ISO 8601 in UTC with microseconds (integers of nanoseconds are beyond
    the integer range the log keeps)."""
    if unix_nanos is None:
        return None
    seconds, nanos = divmod(unix_nanos, 1_000_000_000)
    moment = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return (moment + datetime.timedelta(microseconds=nanos // 1000)).isoformat(timespec="microseconds")


def times(started_at: str | None, ended_at: str | None) -> dict[str, Any]:
    """The times recorded in a Result's output: start, end, and the duration in milliseconds."""
    out: dict[str, Any] = {"started_at": started_at, "ended_at": ended_at, "duration_ms": None}
    try:
        if started_at and ended_at:
            delta = datetime.datetime.fromisoformat(ended_at) - datetime.datetime.fromisoformat(started_at)
            out["duration_ms"] = round(delta.total_seconds() * 1000, 3)
    except ValueError:
        pass
    return out


# ---- what a run is recorded as ------------------------------------------------------------------


@dataclass
class OpenRun:
    """A run (trace) starts: its Request is recorded when first needed, with the best objective
    known by then."""

    run: str
    objective: str | None = None
    fallback: str | None = None  # used when no span carries the user's input (a workflow's name)


@dataclass
class Objective:
    """The user's input, seen inside a run before its Request was recorded."""

    run: str
    objective: str


@dataclass
class Act:
    run: str
    step: str
    actor: str
    action_class: str
    params: Any


@dataclass
class Finish:
    run: str
    step: str
    status: str  # "Success" or "Failure"
    output: Any  # recorded as canonical JSON text


@dataclass
class Respond:
    run: str
    actor: str
    content: str


@dataclass
class RefuseRun:
    """The run is refused (a guardrail tripped): a Refusal of its Request by the user."""

    run: str
    reason_code: str | None = None


@dataclass
class Approve:
    """A person approved the next action of `step` (an exact approval of the action `Act` will record)."""

    run: str
    step: str
    actor: str
    action_class: str
    params: Any


@dataclass
class RefuseStep:
    """A person refused the action of `step`: its Action is recorded (and judged), then a Refusal of it."""

    run: str
    step: str


@dataclass
class CloseRun:
    """Nothing more comes for this run: its bookkeeping is dropped."""

    run: str


Op = OpenRun | Objective | Act | Finish | Respond | RefuseRun | Approve | RefuseStep | CloseRun


# ---- the applier: operations into records -------------------------------------------------------


@dataclass
class _Run:
    objective: str | None = None
    fallback: str | None = None
    request: str | None = None
    closed: bool = False
    actions: dict[str, str | None] = field(default_factory=dict)  # step -> accepted Action id or None


class Applier:
    """Turns operations into records through the Writer; runs on one thread only."""

    def __init__(self, writer: Writer, user: str, agent: str, executor: str, policy: Mapping[str, str], stats: Stats):
        self.writer = writer
        self.user = user
        self.agent = agent
        self.executor = executor
        self.policy = dict(policy)
        self.stats = stats
        self.runs: dict[str, _Run] = {}
        self.capabilities: set[tuple[str, str]] = set()

    def reset(self) -> None:
        """After a batch that did not reach the log: nothing it recorded may be referred to."""
        self.runs.clear()
        self.capabilities.clear()

    def _run(self, key: str) -> _Run:
        run = self.runs.get(key)
        if run is None:
            run = self.runs[key] = _Run()
        return run

    def _count(self, commit: Any) -> Any:
        self.stats.records += 1
        if not commit.accepted:
            self.stats.rejected += 1
        return commit

    def request(self, key: str) -> str | None:
        run = self._run(key)
        if run.request is None:
            commit = self._count(self.writer.request(self.user, run.objective or run.fallback or ""))
            if not commit.accepted:
                return None
            run.request = commit.id
        return run.request

    def _capability(self, actor: str, action_class: str) -> None:
        if (actor, action_class) in self.capabilities:
            return
        mode = self.policy.get(action_class, "Auto")
        self._count(self.writer.capability(self.user, actor, action_class, mode=mode))
        self.capabilities.add((actor, action_class))

    def apply(self, op: Op) -> None:
        if isinstance(op, OpenRun):
            run = self._run(op.run)
            if op.objective is not None and run.request is None:
                run.objective = op.objective
            run.fallback = op.fallback
        elif isinstance(op, Objective):
            run = self._run(op.run)
            if run.request is None and run.objective is None:
                run.objective = op.objective
        elif isinstance(op, Act):
            self._act(op)
        elif isinstance(op, Finish):
            run = self._run(op.run)
            action = run.actions.pop(op.step, None)
            if action is not None:
                self._count(self.writer.result(self.executor, action, op.status, canonical_json(op.output)))
        elif isinstance(op, Respond):
            run = self._run(op.run)
            request = self.request(op.run)
            if request is not None and not run.closed:
                commit = self._count(self.writer.response(op.actor, request, op.content, closes_request=True))
                run.closed = commit.accepted
        elif isinstance(op, RefuseRun):
            run = self._run(op.run)
            request = self.request(op.run)
            if request is not None and not run.closed:
                commit = self._count(self.writer.refusal(self.user, request, "Request", reason_code=op.reason_code))
                run.closed = commit.accepted
        elif isinstance(op, Approve):
            request = self.request(op.run)
            if request is not None:
                self._capability(op.actor, op.action_class)
                approved = {"author": op.actor, "request": request, "action_class": op.action_class, "params": op.params}
                self._count(self.writer.approval(self.user, action=approved))
        elif isinstance(op, RefuseStep):
            run = self._run(op.run)
            action = run.actions.pop(op.step, None)
            if action is not None:
                self._count(self.writer.refusal(self.user, action, "Action", reason_code="ApprovalMissing"))
        elif isinstance(op, CloseRun):
            self.runs.pop(op.run, None)

    def _act(self, op: Act) -> None:
        run = self._run(op.run)
        request = self.request(op.run)
        if request is None:
            run.actions[op.step] = None
            return
        self._capability(op.actor, op.action_class)
        commit = self._count(self.writer.action(op.actor, request, op.action_class, op.params))
        run.actions[op.step] = commit.id if commit.accepted else None


# ---- the worker ---------------------------------------------------------------------------------


@dataclass
class Stats:
    """What a recorder has done: events seen, records committed (and of them rejected by the
    verifier), and failures (an event that could not be recorded, a batch that did not reach the
    log), each also logged through the logger "quillmar"."""

    events: int = 0
    records: int = 0
    rejected: int = 0
    failures: int = 0
    batches: int = 0

    def as_dict(self) -> dict[str, int]:
        return {"events": self.events, "records": self.records, "rejected": self.rejected,
                "failures": self.failures, "batches": self.batches}


def is_shared(writer: Writer) -> bool:
    """Whether `writer` may be used from other threads than the one that made it."""
    flag = getattr(writer, "shared", None)
    if isinstance(flag, bool):
        return flag
    outcome: list[BaseException | None] = []

    def probe() -> None:
        try:
            len(writer)
            outcome.append(None)
        except BaseException as error:  # noqa: BLE001 - any failure means not usable from here
            outcome.append(error)

    thread = threading.Thread(target=probe, name="quillmar-shared-probe")
    thread.start()
    thread.join()
    return bool(outcome) and outcome[0] is None


def registered_roles(writer: Writer) -> dict[str, str]:
    rules = json.loads(writer.receipt())["rules"]
    return dict(rules.get("author_roles", {}))


class Recorder:
    """The part of a recorder that does not depend on the framework: checks, queue, worker, flush."""

    _BATCH_LIMIT = 1024
    _LINGER = 0.005  # seconds an event may wait for others to share its batch

    def __init__(
        self,
        writer: Writer,
        *,
        user: str,
        agent: str,
        executor: str,
        policy: Mapping[str, str] | None,
        capture_content: bool | None,
        translate: Callable[[Any], Iterable[Op]],
        name: str,
    ) -> None:
        if not isinstance(writer, Writer):
            raise TypeError(f"writer must be a quillmar.Writer, not {type(writer).__name__}")
        for label, value in (("user", user), ("agent", agent), ("executor", executor)):
            if not isinstance(value, str):
                raise TypeError(f"{label} must be str, not {type(value).__name__}")
        if not is_shared(writer):
            raise ValueError(
                f"{name} needs a shared Writer (Writer(log_dir, rules, shared=True)): "
                "it records from a thread of its own"
            )
        policy = dict(policy or {})
        for action_class, mode in policy.items():
            if not isinstance(action_class, str) or mode not in MODES:
                raise ValueError(f"policy maps action classes (str) to \"Auto\", \"Ask\" or \"Deny\", not {mode!r}")
        roles = registered_roles(writer)
        for label, actor, role in (("user", user, "User"), ("agent", agent, "Provider"), ("executor", executor, "Executor")):
            if roles.get(actor) != role:
                raise ValueError(f"{label} {actor!r} must be bound to the {role} role in the Writer's rules")
        self.providers = frozenset(actor for actor, role in roles.items() if role == "Provider")
        self.user, self.agent, self.executor = user, agent, executor
        self.content = Content(capture_from_environment() if capture_content is None else bool(capture_content))
        self._stats = Stats()
        self._applier = Applier(writer, user, agent, executor, policy, self._stats)
        self._writer = writer
        self._translate = translate
        self._queue: deque[Any] = deque()
        self._cond = threading.Condition()
        self._seen = 0  # events queued so far
        self._durable = 0  # events whose records are durable (or that failed)
        self._stopping = False
        self._flushing = 0  # callers of force_flush waiting
        self._worker = threading.Thread(target=self._work, name=f"quillmar-{name}", daemon=True)
        self._worker.start()

    def actor_for(self, agent_name: Any) -> str:
        """A framework's agent name as the actor of the rules of that name, else `agent`."""
        return agent_name if isinstance(agent_name, str) and agent_name in self.providers else self.agent

    @property
    def stats(self) -> dict[str, int]:
        with self._cond:
            return self._stats.as_dict()

    def _submit(self, event: Any) -> None:
        """Called on the application's threads: queues and returns, never raises."""
        try:
            with self._cond:
                if self._stopping:
                    return
                self._seen += 1
                self._stats.events += 1
                self._queue.append(event)
                # The worker waits for a first event, or lingers for a full batch: only those wake it.
                if len(self._queue) == 1 or len(self._queue) >= self._BATCH_LIMIT:
                    self._cond.notify()
        except Exception:  # noqa: BLE001 - never into the application
            logger.exception("quillmar: an event could not be queued")

    def _work(self) -> None:
        while True:
            with self._cond:
                while not self._queue and not self._stopping:
                    self._cond.wait()
                if not self._queue and self._stopping:
                    return
                # Events come in bursts (a tool call's start and end, parallel calls): waiting a
                # moment for the rest of a burst makes one batch (one flush) of it. A flush, a
                # shutdown or a full batch ends the wait at once.
                deadline = time.monotonic() + self._LINGER
                while (len(self._queue) < self._BATCH_LIMIT and not self._stopping and not self._flushing
                       and (left := deadline - time.monotonic()) > 0):
                    self._cond.wait(left)
                events: list[Any] = []
                while self._queue and len(events) < self._BATCH_LIMIT:
                    events.append(self._queue.popleft())
            self._record(events)
            with self._cond:
                self._durable += len(events)
                self._cond.notify_all()

    def _record(self, events: list[Any]) -> None:
        try:
            with self._writer.batch():
                for event in events:
                    try:
                        for op in self._translate(event):
                            self._applier.apply(op)
                    except Exception:  # noqa: BLE001 - counted and logged, the rest goes on
                        self._stats.failures += 1
                        logger.exception("quillmar: an event could not be recorded")
                    # Offer the interpreter lock between events (nothing inside a batch releases
                    # it): an application thread that woke up need not wait for the whole batch.
                    time.sleep(0)
            self._stats.batches += 1
        except Exception:  # noqa: BLE001 - the batch did not reach the log
            self._stats.failures += len(events)
            self._applier.reset()
            logger.exception("quillmar: a batch of %d events did not reach the log", len(events))

    def force_flush(self, timeout_millis: int = 30000) -> bool:
        """Wait until every event seen before the call is recorded and durable; False on timeout."""
        deadline = time.monotonic() + timeout_millis / 1000
        with self._cond:
            target = self._seen
            self._flushing += 1
            self._cond.notify_all()
            try:
                while self._durable < target:
                    left = deadline - time.monotonic()
                    if left <= 0 or not self._worker.is_alive():
                        return False
                    self._cond.wait(left)
            finally:
                self._flushing -= 1
        return True

    def shutdown(self) -> None:
        """Record everything seen, then stop the worker; later events are ignored."""
        with self._cond:
            self._stopping = True
            self._cond.notify_all()
        if self._worker.is_alive() and threading.current_thread() is not self._worker:
            self._worker.join()
