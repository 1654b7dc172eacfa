"""The mapping from framework events to records, without the recorders' worker thread: the spans
of pydantic-ai's GenAI instrumentation and the traces of the OpenAI Agents SDK (scripted models,
offline) go through the recorders' translators into the applier on the test's own thread and
Writer, as the worker would take them. What is recorded is judged and validated by the core."""

import asyncio
import json
import os

import pytest

import quillmar
from quillmar._recording import Applier, Content, Stats

AUTHORS = {"alice": "user", "agent": "provider", "helper": "provider", "triage": "provider",
           "specialist": "provider", "runner": "executor"}


@pytest.fixture
def w(tmp_path):
    with quillmar.Writer(str(tmp_path / "log"), quillmar.default_rules(AUTHORS)) as writer:
        yield writer


def applier(w, policy=None):
    return Applier(w, "alice", "agent", "runner", policy or {}, Stats())


def actor_for(name):
    return name if name in AUTHORS and AUTHORS[name] == "provider" else "agent"


def judged(w):
    records = w.records
    return [(s.kind, s.author_id, json.loads(s.payload_json), json.loads(v.payload_json))
            for s, v in zip(records[::2], records[1::2])]


# ---- OpenTelemetry spans of pydantic-ai -----------------------------------------------------------


def otel_run(w, policy, capture):
    pytest.importorskip("pydantic_ai")
    from opentelemetry.sdk.trace import SpanProcessor, TracerProvider
    from pydantic_ai import Agent
    from pydantic_ai.messages import ModelResponse, TextPart, ToolCallPart, ToolReturnPart
    from pydantic_ai.models.function import FunctionModel
    from pydantic_ai.models.instrumented import InstrumentationSettings

    from quillmar.otel import SpanView, Translator

    apply = applier(w, policy)
    translate = Translator(Content(capture=capture), actor_for)

    class Direct(SpanProcessor):
        def on_start(self, span, parent_context=None):
            for op in translate(SpanView(span, ended=False)):
                apply.apply(op)

        def on_end(self, span):
            for op in translate(SpanView(span, ended=True)):
                apply.apply(op)

    provider = TracerProvider()
    provider.add_span_processor(Direct())

    def script(messages, info):
        if any(isinstance(part, ToolReturnPart) for part in messages[-1].parts):
            return ModelResponse(parts=[TextPart("the answer")])
        return ModelResponse(parts=[ToolCallPart("lookup", {"key": "k"}, tool_call_id="c1"),
                                    ToolCallPart("wipe", {"all": True}, tool_call_id="c2")])

    agent = Agent(FunctionModel(script), name="helper")
    agent.instrument = InstrumentationSettings(tracer_provider=provider)

    @agent.tool_plain
    def lookup(key: str) -> str:
        return f"value of {key}"

    @agent.tool_plain
    def wipe(all: bool) -> str:
        return "wiped"  # the recorder observes: a denied tool still runs, and its Action is rejected

    assert agent.run_sync("what is k?").output == "the answer"
    return apply


def test_otel_spans_become_a_request_its_calls_and_their_results(w):
    apply = otel_run(w, {"wipe": "Deny"}, capture=True)
    rows = [(kind, author, p.get("action_class"), v["result"], v["reason"]) for kind, author, p, v in judged(w)]
    assert rows[0][:2] == ("Request", "alice")
    assert ("Action", "helper", "lookup", "Accept", None) in rows
    assert ("Action", "helper", "wipe", "Reject", "CapabilityDenied") in rows
    assert ("Capability", "alice", "wipe", "Accept", None) in rows
    results = [(p["status"], json.loads(p["output"])) for kind, _, p, _ in judged(w) if kind == "Result"]
    assert ("Success", "value of k") in [(s, o.get("output")) for s, o in results]
    assert apply.stats.rejected == 1 and apply.stats.failures == 0
    assert quillmar.validate(w.receipt(["quillmar-core-v1"])).is_clean


def test_each_action_precedes_its_result_and_no_result_follows_a_rejected_action(w):
    otel_run(w, {"wipe": "Deny"}, capture=False)
    records = w.records
    position = {r.id: i for i, r in enumerate(records)}
    rejected = {s.id for s, v in zip(records[::2], records[1::2]) if json.loads(v.payload_json)["result"] == "Reject"}
    for r in records:
        if r.kind == "Result":
            action = bytes(json.loads(r.payload_json)["action_id"]).hex()
            assert position[action] < position[r.id] and action not in rejected


# ---- the OpenAI Agents SDK ------------------------------------------------------------------------


def agents_run(w, policy, approve):
    pytest.importorskip("agents")
    os.environ.setdefault("OPENAI_API_KEY", "sk-offline-test-key-never-used")
    from agents import Agent, Runner, function_tool, set_trace_processors
    from agents.tracing import TracingProcessor
    from test_openai_agents import ScriptedModel, call, message

    from quillmar.openai_agents import Translator, _Event, _span_event

    apply = applier(w, policy)
    translate = Translator(Content(capture=True), actor_for)

    def feed(event):
        for op in translate(event):
            apply.apply(op)

    class Direct(TracingProcessor):
        def on_trace_start(self, trace):
            feed(_Event("trace_start", trace.trace_id, data=trace.name))

        def on_trace_end(self, trace):
            feed(_Event("trace_end", trace.trace_id))

        def on_span_start(self, span):
            feed(_span_event("span_start", span))

        def on_function_tool_call_id(self, span, call_id):
            feed(_Event("call_id", span.trace_id, span.span_id, call_id=call_id))

        def on_span_end(self, span):
            feed(_span_event("span_end", span))

        def shutdown(self):
            pass

        def force_flush(self):
            pass

    @function_tool
    def returns_nothing(path: str) -> None:
        return None

    @function_tool(needs_approval=True)
    def delete(path: str) -> str:
        return f"deleted {path}"

    triage = Agent(name="triage", tools=[returns_nothing, delete], model=ScriptedModel("m", [
        [call("returns_nothing", {"path": "/a"}, "c1")],
        [call("delete", {"path": "/b"}, "c2")],
        [message("done")],
    ]))

    async def run():
        first = await Runner.run(triage, "clean up")
        state = first.to_state()
        for item in first.interruptions:
            state.approve(item) if approve else state.reject(item)
        return await Runner.run(triage, state)

    set_trace_processors([Direct()])
    try:
        assert asyncio.run(run()).final_output == "done"
    finally:
        set_trace_processors([])
    return apply


@pytest.mark.parametrize("approve", [True, False])
def test_a_persons_decision_becomes_an_approval_or_a_refusal(w, approve):
    agents_run(w, {"delete": "Ask"} if approve else {}, approve)
    rows = [(kind, author, p.get("action_class") or p.get("target_kind"), v["result"]) for kind, author, p, v in judged(w)]
    # A tool that returned nothing is recorded once the run goes on (it did not wait for anyone).
    assert ("Action", "triage", "returns_nothing", "Accept") in rows
    deletes = [i for i, row in enumerate(rows) if row[:3] == ("Action", "triage", "delete")]
    assert len(deletes) == 1  # the span that stopped for the decision is not recorded again
    if approve:
        assert rows[deletes[0] - 1] == ("Approval", "alice", None, "Accept")
        assert rows[deletes[0] + 1][:2] == ("Result", "runner")
    else:
        assert rows[deletes[0] + 1] == ("Refusal", "alice", "Action", "Accept")
        assert not any(r[0] == "Approval" for r in rows)
    assert rows[-1][:2] == ("Response", "triage") and all(r[3] == "Accept" for r in rows)
    assert quillmar.validate(w.receipt(["quillmar-core-v1"])).is_clean
