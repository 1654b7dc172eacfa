"""quillmar.openai_agents: a tracing processor for the OpenAI Agents SDK that records its traces
into a quillmar log.

    from agents import add_trace_processor
    from quillmar.openai_agents import TraceRecorder

    writer = quillmar.Writer("./log", rules, shared=True)
    add_trace_processor(TraceRecorder(writer, user="alice", agent="agent", executor="runner"))

Each trace is one Request by `user`; function spans are Actions by the agent and Results by
`executor`; generation and response spans are Actions of class "model:<model>" and their Results;
handoffs are Actions of class "handoff:<agent>"; a tripped guardrail is a Refusal of the Request; a
tool call a person approved (the SDK's tool approvals) is preceded by an Approval by `user`, and
one a person rejected is followed by a Refusal of its Action. The root span's end is a Response
closing the Request, unless the run stopped for an approval (the resumed run goes on in the same
trace). Needs the extra `quillmar[openai-agents]`."""

from __future__ import annotations

from collections.abc import Callable, Iterable, Mapping
from typing import Any

from agents.tracing import TracingProcessor

from quillmar import Writer
from quillmar._recording import (
    Act,
    Approve,
    CloseRun,
    Content,
    Finish,
    Objective,
    Op,
    OpenRun,
    Recorder,
    RefuseRun,
    RefuseStep,
    Respond,
    times,
)
from quillmar._messages import message_text

__all__ = ["TraceRecorder"]

_REJECTED_BY_PERSON = "manually rejected by user"


class _Event:
    """What the recorder reads of a trace or span, on the SDK's thread."""

    __slots__ = ("what", "trace", "span", "parent", "type", "data", "error", "started_at", "ended_at", "call_id")

    def __init__(self, what: str, trace: str, span: str | None = None, parent: str | None = None, type: str = "",
                 data: Any = None, error: Any = None, started_at: str | None = None, ended_at: str | None = None,
                 call_id: str | None = None) -> None:
        self.what, self.trace, self.span, self.parent, self.type = what, trace, span, parent, type
        self.data, self.error, self.started_at, self.ended_at, self.call_id = data, error, started_at, ended_at, call_id


def _span_event(what: str, span: Any, call_id: str | None = None) -> _Event:
    data = span.span_data
    return _Event(what, span.trace_id, span.span_id, span.parent_id, data.type, data, span.error,
                  span.started_at, span.ended_at, call_id)


def _usage(usage: Any) -> dict[str, Any]:
    if usage is None:
        return {"input_tokens": None, "output_tokens": None}
    def get(key: str) -> Any:
        return usage.get(key) if isinstance(usage, Mapping) else getattr(usage, key, None)

    first = get("input_tokens")
    second = get("output_tokens")
    return {
        "input_tokens": first if first is not None else get("prompt_tokens"),
        "output_tokens": second if second is not None else get("completion_tokens"),
    }


def _error_text(error: Any) -> str:
    if not isinstance(error, Mapping):
        return str(error)
    data = error.get("data")
    detail = data.get("error") if isinstance(data, Mapping) else None
    return str(detail) if detail else str(error.get("message", ""))


class Translator:
    """Turns the SDK's traces and spans into operations, on the recorder's worker thread."""

    def __init__(self, content: Content, actor_for: Callable[[Any], str]):
        self.content = content
        self.actor_for = actor_for
        self.parents: dict[str, str | None] = {}
        self.agents: dict[str, str] = {}  # agent span id -> agent name
        self.call_ids: dict[str, str] = {}  # function span id -> tool call id
        # trace -> function spans that ended without output: each may have stopped for a person's
        # decision. [span, its actor, call id, whether the run stopped after it]
        self.pending: dict[str, list[list[Any]]] = {}
        self.awaiting: set[str] = set()  # tool call ids that waited for approval
        self.last_output: dict[str, Any] = {}
        self.last_actor: dict[str, str] = {}
        self.responded: set[str] = set()

    def actor(self, span: str | None) -> str:
        seen = 0
        while span is not None and seen < 256:
            if span in self.agents:
                return self.actor_for(self.agents[span])
            span = self.parents.get(span)
            seen += 1
        return self.actor_for(None)

    def __call__(self, event: _Event) -> Iterable[Op]:
        if event.what == "trace_start":
            return [OpenRun(event.trace, fallback=event.data if isinstance(event.data, str) else None)]
        if event.what == "trace_end":
            ops = self._run_end(event.trace)
            self.responded.discard(event.trace)  # no span of this trace comes after its end
            return ops
        if event.what == "call_id":
            assert event.span is not None and event.call_id is not None
            self.call_ids[event.span] = event.call_id
            return []
        if event.what == "span_start":
            assert event.span is not None
            self.parents[event.span] = event.parent
            if event.type == "agent":
                self.agents[event.span] = event.data.name
            return []
        return self._span_end(event)

    def _run_end(self, trace: str) -> list[Op]:
        waiting = self.pending.get(trace)
        if waiting:
            for entry in waiting:
                entry[3] = True  # the run stopped with the call waiting: a person decides
            return []  # the resumed run goes on in the same trace
        if trace in self.responded:
            return []
        self.responded.add(trace)
        final = message_text(self.last_output.pop(trace, None), "assistant")
        actor = self.last_actor.pop(trace, None) or self.actor_for(None)
        return [Respond(trace, actor, self.content.text(final) if final is not None else ""),
                CloseRun(trace)]

    def _flush_pending(self, trace: str) -> list[Op]:
        """The run went on after these function spans without running them again: a call that
        returned nothing, or, when the run had stopped for it, a call the person rejected (the SDK
        runs no span for a rejected call)."""
        ops: list[Op] = []
        for event, actor, call_id, stopped in self.pending.pop(trace, []):
            self.awaiting.discard(call_id)
            ops.extend(self._function(event, approved=False, call_id=call_id, actor=actor, rejected=stopped))
        return ops

    def _span_end(self, event: _Event) -> list[Op]:
        assert event.span is not None
        ops: list[Op] = []
        if event.type in ("generation", "response", "handoff"):
            ops.extend(self._flush_pending(event.trace))
        if event.type == "function":
            ops.extend(self._function_end(event))
        elif event.type in ("generation", "response"):
            ops.extend(self._model_call(event))
        elif event.type == "handoff":
            actor = self.actor_for(event.data.from_agent)
            target = event.data.to_agent or "unknown"
            step = event.span
            ops.append(Act(event.trace, step, actor, f"handoff:{target}",
                           {"from_agent": event.data.from_agent, "to_agent": target, "started_at": event.started_at}))
            ops.append(Finish(event.trace, step, "Success",
                              {"to_agent": target, **times(event.started_at, event.ended_at)}))
        elif event.type == "guardrail" and getattr(event.data, "triggered", False):
            ops.append(RefuseRun(event.trace))
            ops.append(CloseRun(event.trace))
            self.responded.add(event.trace)
        if event.parent is None:
            ops.extend(self._run_end(event.trace))
        self.parents.pop(event.span, None)
        self.agents.pop(event.span, None)
        return ops

    def _function_end(self, event: _Event) -> list[Op]:
        call_id = self.call_ids.get(event.span or "")
        data = event.data
        if call_id is not None and data.output is None and event.error is None:
            # Stopped for a person's approval (or a call that returned nothing: known when the run goes on).
            self.pending.setdefault(event.trace, []).append([event, self.actor(event.parent), call_id, False])
            self.awaiting.add(call_id)
            self.call_ids.pop(event.span or "", None)
            return []
        approved = call_id is not None and call_id in self.awaiting
        if approved:
            # The person decided: the span that stopped for the decision is done with.
            self.awaiting.discard(call_id)
            waiting = self.pending.get(event.trace, [])
            waiting[:] = [entry for entry in waiting if entry[2] != call_id]
            if not waiting:
                self.pending.pop(event.trace, None)
        ops = self._function(event, approved)
        self.call_ids.pop(event.span or "", None)
        return ops

    def _function(self, event: _Event, approved: bool, call_id: str | None = None,
                  actor: str | None = None, rejected: bool = False) -> list[Op]:
        data = event.data
        actor = actor or self.actor(event.parent)
        step = event.span or ""
        arguments = data.input
        params = {"arguments": self.content(arguments) if arguments is not None else None,
                  "tool_call_id": call_id or self.call_ids.get(step), "started_at": event.started_at}
        ops: list[Op] = []
        error = _error_text(event.error) if event.error is not None else None
        rejected = rejected or (error is not None and _REJECTED_BY_PERSON in error)
        if approved and not rejected:
            ops.append(Approve(event.trace, step, actor, data.name, params))
        ops.append(Act(event.trace, step, actor, data.name, params))
        if rejected:
            ops.append(RefuseStep(event.trace, step))
            return ops
        output: dict[str, Any] = times(event.started_at, event.ended_at)
        if error is None:
            output["output"] = self.content(data.output) if data.output is not None else None
            ops.append(Finish(event.trace, step, "Success", output))
        else:
            output["error"] = self.content(error)
            ops.append(Finish(event.trace, step, "Failure", output))
        return ops

    def _model_call(self, event: _Event) -> list[Op]:
        data = event.data
        actor = self.actor(event.parent)
        if event.type == "generation":
            model, inputs, produced, usage = data.model, data.input, data.output, _usage(data.usage)
        else:
            response = data.response
            model = getattr(response, "model", None)
            inputs = data.input
            produced = [item.model_dump() if hasattr(item, "model_dump") else item
                        for item in (getattr(response, "output", None) or [])] or None
            usage = _usage(data.usage if data.usage is not None else getattr(response, "usage", None))
        model = model or "unknown"
        ops: list[Op] = []
        user_text = message_text(inputs, "user") if inputs is not None else None
        if user_text is not None:
            ops.append(Objective(event.trace, self.content.text(user_text)))
        if produced is not None:
            self.last_output[event.trace] = produced
        self.last_actor[event.trace] = actor
        step = event.span or ""
        ops.append(Act(event.trace, step, actor, f"model:{model}",
                       {"model": model, "input": self.content(inputs) if inputs is not None else None,
                        "started_at": event.started_at}))
        output: dict[str, Any] = {"response_model": model, **usage, **times(event.started_at, event.ended_at)}
        if event.error is None:
            output["output"] = self.content(produced) if produced is not None else None
            ops.append(Finish(event.trace, step, "Success", output))
        else:
            output["error"] = self.content(_error_text(event.error))
            ops.append(Finish(event.trace, step, "Failure", output))
        return ops


class TraceRecorder(TracingProcessor):
    """A tracing processor of the OpenAI Agents SDK recording its traces into a quillmar log through
    a shared Writer (`Writer(log_dir, rules, shared=True)`); install it with `add_trace_processor`
    or `set_trace_processors`. The arguments are those of `quillmar.otel.SpanRecorder`: `user`,
    `agent`, `executor`, `policy` and `capture_content` (content the SDK puts in its spans, which
    it does while the run's `trace_include_sensitive_data` is on).

    The SDK's thread only queues what it saw; a worker thread commits continuously in batches.
    `force_flush()` and `shutdown()` return when everything seen is durable. Nothing raises into
    the application: failures are counted in `stats` and logged through the logger "quillmar"."""

    def __init__(
        self,
        writer: Writer,
        *,
        user: str,
        agent: str,
        executor: str,
        policy: Mapping[str, str] | None = None,
        capture_content: bool | None = None,
    ) -> None:
        self._translator: Translator | None = None
        self._recorder = Recorder(
            writer, user=user, agent=agent, executor=executor, policy=policy, capture_content=capture_content,
            translate=self._translate, name="TraceRecorder",
        )
        self._translator = Translator(self._recorder.content, self._recorder.actor_for)

    def _translate(self, event: _Event) -> Iterable[Op]:
        assert self._translator is not None
        return self._translator(event)

    @property
    def stats(self) -> dict[str, int]:
        """Counts: "events" seen, "records" committed, of them "rejected", "failures" (each also
        logged) and "batches"."""
        return self._recorder.stats

    def _submit(self, make: Any) -> None:
        try:
            self._recorder._submit(make())
        except Exception:  # noqa: BLE001 - never into the application
            self._recorder._stats.failures += 1

    def on_trace_start(self, trace: Any) -> None:
        self._submit(lambda: _Event("trace_start", trace.trace_id, data=trace.name))

    def on_trace_end(self, trace: Any) -> None:
        self._submit(lambda: _Event("trace_end", trace.trace_id))

    def on_span_start(self, span: Any) -> None:
        self._submit(lambda: _span_event("span_start", span))

    def on_function_tool_call_id(self, span: Any, call_id: str) -> None:
        self._submit(lambda: _Event("call_id", span.trace_id, span.span_id, call_id=call_id))

    def on_span_end(self, span: Any) -> None:
        self._submit(lambda: _span_event("span_end", span))

    def force_flush(self, timeout_millis: int = 30000) -> bool:  # type: ignore[override]
        return self._recorder.force_flush(timeout_millis)

    def shutdown(self) -> None:
        self._recorder.shutdown()
