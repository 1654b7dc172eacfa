"""quillmar.otel: an OpenTelemetry span processor that records the GenAI spans of an application
(any instrumentation that follows the GenAI semantic conventions) into a quillmar log.

    from opentelemetry.sdk.trace import TracerProvider
    from quillmar.otel import SpanRecorder

    writer = quillmar.Writer("./log", rules, shared=True)
    recorder = SpanRecorder(writer, user="alice", agent="agent", executor="runner")
    provider = TracerProvider()
    provider.add_span_processor(recorder)

Each trace is one Request by `user`; each `execute_tool` span an Action by the agent and its Result
by `executor`; each model call (`chat`, `text_completion`, `generate_content`) an Action of class
"model:<model>" and its Result; the root span's end a Response closing the Request. Needs the
extra `quillmar[otel]` (opentelemetry-sdk)."""

from __future__ import annotations

from collections.abc import Callable, Iterable, Mapping, Sequence
from typing import Any

from opentelemetry.sdk.trace import ReadableSpan, Span, SpanProcessor
from opentelemetry.trace import StatusCode

from quillmar import Writer
from quillmar._canon import canonical_json
from quillmar._messages import first_attribute, message_text, parsed as _parsed
from quillmar._recording import Act, CloseRun, Content, Finish, Objective, Op, OpenRun, Recorder, Respond, iso_time, json_safe, times

__all__ = ["SpanRecorder"]

TOOL_OPERATIONS = frozenset({"execute_tool"})
MODEL_OPERATIONS = frozenset({"chat", "text_completion", "generate_content"})
_KNOWN_OPERATIONS = TOOL_OPERATIONS | MODEL_OPERATIONS | {"invoke_agent", "invoke_workflow", "create_agent", "embeddings"}

# Where each version of the conventions, and the instrumentations that predate them, put a tool
# call's arguments and result, first found first taken.
TOOL_ARGUMENT_KEYS = ("gen_ai.tool.call.arguments", "gen_ai.tool.arguments", "tool_arguments", "input.value")
TOOL_RESULT_KEYS = ("gen_ai.tool.call.result", "gen_ai.tool.result", "tool_response", "output.value")
# A run's final output on its root span.
FINAL_OUTPUT_KEYS = ("gen_ai.output.messages", "final_result", "gen_ai.completion", "output.value")
INPUT_KEYS = ("gen_ai.input.messages", "gen_ai.prompt", "input.value")
OUTPUT_KEYS = ("gen_ai.output.messages", "gen_ai.completion")
# Content as events (conventions up to v1.36): the event names and the attributes that hold it.
USER_EVENTS = ("gen_ai.user.message", "gen_ai.content.prompt")
CHOICE_EVENTS = ("gen_ai.choice", "gen_ai.assistant.message", "gen_ai.content.completion")
TOOL_EVENTS = ("gen_ai.tool.message",)
EVENT_CONTENT_KEYS = ("content", "gen_ai.prompt", "gen_ai.completion", "message", "body", "gen_ai.event.content")


# ---- reading spans (pure functions over attributes and events) ----------------------------------


def operation_of(name: str, attributes: Mapping[str, Any]) -> str | None:
    """The GenAI operation of a span: its `gen_ai.operation.name`, or the first word of its name
    when that is one of the operations (instrumentations that name spans "chat gpt-4o")."""
    operation = attributes.get("gen_ai.operation.name")
    if isinstance(operation, str):
        return operation
    first = name.split(" ", 1)[0]
    return first if first in _KNOWN_OPERATIONS else None


def event_text(events: Sequence[tuple[str, Mapping[str, Any]]], names: Sequence[str], role: str | None) -> str | None:
    found = None
    for name, attributes in events:
        if name in names:
            value = first_attribute(attributes, EVENT_CONTENT_KEYS)
            text = message_text(value, role) if value is not None else None
            if text is not None:
                found = text
    return found


def user_input(attributes: Mapping[str, Any], events: Sequence[tuple[str, Mapping[str, Any]]]) -> str | None:
    """The user's input in a span: the last user message of its input messages (attributes), else
    of its user message events."""
    value = first_attribute(attributes, INPUT_KEYS)
    text = message_text(value, "user") if value is not None else None
    return text if text is not None else event_text(events, USER_EVENTS, None)


def model_output(attributes: Mapping[str, Any], events: Sequence[tuple[str, Mapping[str, Any]]]) -> Any:
    """A model call's output: its output messages (attributes), else its choice events."""
    value = first_attribute(attributes, OUTPUT_KEYS)
    if value is not None:
        return _parsed(value)
    for name, event_attributes in events:
        if name in CHOICE_EVENTS:
            content = first_attribute(event_attributes, EVENT_CONTENT_KEYS)
            if content is not None:
                return _parsed(content)
    return None


def final_output(attributes: Mapping[str, Any], events: Sequence[tuple[str, Mapping[str, Any]]]) -> str | None:
    value = first_attribute(attributes, FINAL_OUTPUT_KEYS)
    if value is not None:
        text = message_text(value, "assistant")
        if text is not None:
            return text
        return value if isinstance(value, str) else canonical_json(json_safe(_parsed(value)))
    return event_text(events, CHOICE_EVENTS, "assistant")


def tool_arguments(attributes: Mapping[str, Any], events: Sequence[tuple[str, Mapping[str, Any]]]) -> Any:
    value = first_attribute(attributes, TOOL_ARGUMENT_KEYS)
    return _parsed(value) if value is not None else None


def tool_result(attributes: Mapping[str, Any], events: Sequence[tuple[str, Mapping[str, Any]]]) -> Any:
    value = first_attribute(attributes, TOOL_RESULT_KEYS)
    if value is not None:
        return _parsed(value)
    for name, event_attributes in events:
        if name in TOOL_EVENTS:
            content = first_attribute(event_attributes, EVENT_CONTENT_KEYS)
            if content is not None:
                return _parsed(content)
    return None


def usage_of(attributes: Mapping[str, Any]) -> dict[str, Any]:
    def number(*keys: str) -> Any:
        value = first_attribute(attributes, keys)
        return value if isinstance(value, int) and not isinstance(value, bool) else None

    reasons = attributes.get("gen_ai.response.finish_reasons")
    return {
        "response_model": attributes.get("gen_ai.response.model"),
        "finish_reasons": list(reasons) if isinstance(reasons, (list, tuple)) else ([reasons] if isinstance(reasons, str) else []),
        "input_tokens": number("gen_ai.usage.input_tokens", "gen_ai.usage.prompt_tokens"),
        "output_tokens": number("gen_ai.usage.output_tokens", "gen_ai.usage.completion_tokens"),
    }


def error_of(status_error: bool, description: str | None, events: Sequence[tuple[str, Mapping[str, Any]]]) -> tuple[str, str] | None:
    """(error type, message) of a span whose status is an error."""
    if not status_error:
        return None
    for name, attributes in events:
        if name == "exception":
            return str(attributes.get("exception.type", "Error")), str(attributes.get("exception.message", description or ""))
    return "Error", description or ""


# ---- spans into operations ----------------------------------------------------------------------


class SpanView:
    """What the recorder reads of a span, taken on the span's thread at its start (a copy of the
    attributes, which change later) or at its end (the finished span itself, which does not)."""

    __slots__ = ("ended", "trace", "span", "root", "name", "attributes", "events", "error", "description",
                 "started_at", "ended_at")

    def __init__(self, span: ReadableSpan, ended: bool):
        context = span.get_span_context()
        parent = span.parent
        self.ended = ended
        self.trace = format(context.trace_id, "032x") if context is not None else ""
        self.span = format(context.span_id, "016x") if context is not None else ""
        self.root = parent is None or bool(getattr(parent, "is_remote", False))
        self.name = span.name
        self.attributes: Mapping[str, Any] = span.attributes if ended else dict(span.attributes or {})
        self.events: Sequence[Any] = span.events if ended else ()
        self.error = span.status.status_code is StatusCode.ERROR if ended else False
        self.description = span.status.description if ended else None
        self.started_at = iso_time(span.start_time)
        self.ended_at = iso_time(span.end_time) if ended else None


class Translator:
    """Turns span starts and ends into operations. Runs on the recorder's worker thread only, so
    its state (the tool spans whose Action was recorded at their start, each run's last model
    output) needs no lock."""

    def __init__(self, content: Content, actor_for: Callable[[Any], str]):
        self.content = content
        self.actor_for = actor_for
        self.acted: set[tuple[str, str]] = set()
        self.last_output: dict[str, Any] = {}
        self.genai: set[str] = set()  # traces with a GenAI span: only they become runs

    def __call__(self, view: SpanView) -> Iterable[Op]:
        attributes = view.attributes or {}
        events = [(e.name, e.attributes or {}) for e in view.events]
        operation = operation_of(view.name, attributes)
        actor = self.actor_for(attributes.get("gen_ai.agent.name"))
        ops: list[Op] = []
        if operation is not None:
            self.genai.add(view.trace)
        if not view.ended:
            if view.root:
                text = user_input(attributes, events)
                ops.append(OpenRun(view.trace, self.content.text(text) if text is not None else None))
            if operation in TOOL_OPERATIONS:
                arguments = tool_arguments(attributes, events)
                if arguments is not None:
                    ops.append(self._tool_action(view, actor, attributes, arguments))
            return ops
        if operation in TOOL_OPERATIONS:
            if (view.trace, view.span) not in self.acted:
                ops.append(self._tool_action(view, actor, attributes, tool_arguments(attributes, events)))
            self.acted.discard((view.trace, view.span))
            ops.append(self._tool_result(view, attributes, events))
        elif operation in MODEL_OPERATIONS:
            text = user_input(attributes, events)
            if text is not None:
                ops.append(Objective(view.trace, self.content.text(text)))
            ops.extend(self._model_call(view, actor, attributes, events))
        if view.root:
            if view.trace in self.genai:
                final = final_output(attributes, events)
                if final is None and view.trace in self.last_output:
                    final = message_text(self.last_output[view.trace], "assistant")
                ops.append(Respond(view.trace, actor, self.content.text(final) if final is not None else ""))
            ops.append(CloseRun(view.trace))
            self.last_output.pop(view.trace, None)
            self.genai.discard(view.trace)
        return ops

    def _tool_action(self, view: SpanView, actor: str, attributes: Mapping[str, Any], arguments: Any) -> Act:
        self.acted.add((view.trace, view.span))
        name = attributes.get("gen_ai.tool.name")
        params = {
            "arguments": self.content(arguments),
            "tool_call_id": attributes.get("gen_ai.tool.call.id"),
            "started_at": view.started_at,
        }
        return Act(view.trace, view.span, actor, name if isinstance(name, str) and name else view.name, params)

    def _tool_result(self, view: SpanView, attributes: Mapping[str, Any], events: Sequence[tuple[str, Mapping[str, Any]]]) -> Finish:
        error = error_of(view.error, view.description, events)
        output: dict[str, Any] = times(view.started_at, view.ended_at)
        if error is None:
            output["output"] = self.content(tool_result(attributes, events))
            return Finish(view.trace, view.span, "Success", output)
        output["error"] = {"type": error[0], "message": self.content(error[1])}
        return Finish(view.trace, view.span, "Failure", output)

    def _model_call(self, view: SpanView, actor: str, attributes: Mapping[str, Any],
                    events: Sequence[tuple[str, Mapping[str, Any]]]) -> list[Op]:
        model = attributes.get("gen_ai.request.model") or attributes.get("gen_ai.response.model") or "unknown"
        inputs = first_attribute(attributes, INPUT_KEYS)
        params = {
            "operation": attributes.get("gen_ai.operation.name", view.name.split(" ", 1)[0]),
            "model": model,
            "provider": first_attribute(attributes, ("gen_ai.provider.name", "gen_ai.system")),
            "input": self.content(inputs) if inputs is not None else None,
            "started_at": view.started_at,
        }
        produced = model_output(attributes, events)
        if produced is not None:
            self.last_output[view.trace] = produced
        output: dict[str, Any] = usage_of(attributes)
        output.update(times(view.started_at, view.ended_at))
        error = error_of(view.error, view.description, events)
        if error is None:
            output["output"] = self.content(produced) if produced is not None else None
        else:
            output["error"] = {"type": error[0], "message": self.content(error[1])}
        return [
            Act(view.trace, view.span, actor, f"model:{model}", params),
            Finish(view.trace, view.span, "Success" if error is None else "Failure", output),
        ]


class SpanRecorder(SpanProcessor):
    """An OpenTelemetry span processor recording GenAI spans into a quillmar log through a shared
    Writer (`Writer(log_dir, rules, shared=True)`).

    `user` (a User of the rules) authors each trace's Request and the capabilities, `agent` (a
    Provider) the actions of spans whose `gen_ai.agent.name` is no Provider of the rules, and
    `executor` (an Executor) the results. `policy` maps action classes (tool names,
    "model:<model>") to "Auto", "Ask" or "Deny" (unnamed classes are "Auto"); a denied span is
    recorded all the same, as a rejected Action. With `capture_content` False (by default when
    OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT is not true) inputs, arguments, outputs and
    results are recorded as "sha256:<hex>" of their canonical JSON only.

    The span's thread only queues what it saw; a worker thread commits continuously in batches.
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
            translate=self._translate, name="SpanRecorder",
        )
        self._translator = Translator(self._recorder.content, self._recorder.actor_for)

    def _translate(self, view: SpanView) -> Iterable[Op]:
        assert self._translator is not None
        return self._translator(view)

    @property
    def stats(self) -> dict[str, int]:
        """Counts: "events" (span starts and ends seen), "records" committed, of them "rejected",
        "failures" (each also logged) and "batches"."""
        return self._recorder.stats

    def on_start(self, span: Span, parent_context: Any = None) -> None:
        try:
            self._recorder._submit(SpanView(span, ended=False))
        except Exception:  # noqa: BLE001 - never into the application
            self._recorder._stats.failures += 1

    def on_end(self, span: ReadableSpan) -> None:
        try:
            self._recorder._submit(SpanView(span, ended=True))
        except Exception:  # noqa: BLE001 - never into the application
            self._recorder._stats.failures += 1

    def force_flush(self, timeout_millis: int = 30000) -> bool:
        return self._recorder.force_flush(timeout_millis)

    def shutdown(self) -> None:
        self._recorder.shutdown()
