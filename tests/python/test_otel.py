"""quillmar.otel.SpanRecorder against the real OpenTelemetry SDK: spans of pydantic-ai's own GenAI
instrumentation (a scripted model, offline), and hand-made spans in the shapes of the conventions'
versions (attributes or events, structured or JSON text), from parallel threads. Each run's receipt
validates clean; with content capture off no content text reaches the log."""

import concurrent.futures
import hashlib
import json
import logging
import pathlib
import threading

import pytest

pytest.importorskip("opentelemetry.sdk.trace")

from opentelemetry.sdk.trace import TracerProvider  # noqa: E402
from opentelemetry.trace import Status, StatusCode  # noqa: E402

import quillmar  # noqa: E402
from quillmar._canon import canonical_json  # noqa: E402
from quillmar.otel import SpanRecorder, Translator, SpanView  # noqa: E402

AUTHORS = {"alice": "user", "agent": "provider", "helper": "provider", "runner": "executor"}
SIGNERS = {actor: hashlib.sha256(f"{actor} seed".encode()).digest() for actor in ("alice", "helper", "runner")}


def shared_writer(path, signers=None, authors=AUTHORS):
    rules = quillmar.default_rules(authors)
    try:
        return quillmar.Writer(str(path), rules, signers, shared=True)
    except TypeError:
        pytest.skip("this Writer has no shared mode")


@pytest.fixture
def log_dir(tmp_path):
    return tmp_path / "log"


def payloads(w, kind):
    return [(r, json.loads(r.payload_json)) for r in w.records if r.kind == kind]


def verdicts(w):
    """(kind, author, accepted, reason) of every subject, in log order."""
    out = []
    records = w.records
    for subject, verdict in zip(records[::2], records[1::2]):
        v = json.loads(verdict.payload_json)
        out.append((subject.kind, subject.author_id, v["result"] == "Accept", v["reason"]))
    return out


def digest_of(value):
    return "sha256:" + hashlib.sha256(canonical_json(value).encode()).hexdigest()


# ---- pydantic-ai: a framework's own GenAI instrumentation ---------------------------------------

pydantic_ai = pytest.importorskip("pydantic_ai")
from pydantic_ai import Agent  # noqa: E402
from pydantic_ai.messages import ModelResponse, TextPart, ToolCallPart, ToolReturnPart  # noqa: E402
from pydantic_ai.models.function import FunctionModel  # noqa: E402
from pydantic_ai.models.instrumented import InstrumentationSettings  # noqa: E402

PROMPT = "SECRET-PROMPT what is in the vault"
ARGUMENT = "SECRET-ARGUMENT-7f3a"
TOOL_RESULT = "SECRET-TOOL-RESULT-91c2"
ANSWER = "SECRET-ANSWER-0b5e"


def scripted(messages, info):
    """The model: first ask for two tool calls in parallel, then answer."""
    if any(isinstance(part, ToolReturnPart) for part in messages[-1].parts):
        return ModelResponse(parts=[TextPart(ANSWER)])
    return ModelResponse(parts=[
        ToolCallPart("lookup", {"key": ARGUMENT}, tool_call_id="call-1"),
        ToolCallPart("count", {"items": [1, 2, 3]}, tool_call_id="call-2"),
    ])


def run_agent(provider, version=5):
    agent = Agent(FunctionModel(scripted), name="helper")
    agent.instrument = InstrumentationSettings(tracer_provider=provider, include_content=True, version=version)

    @agent.tool_plain
    def lookup(key: str) -> str:
        return TOOL_RESULT

    @agent.tool_plain
    def count(items: list[int]) -> dict:
        return {"total": len(items)}

    return agent.run_sync(PROMPT).output


@pytest.mark.parametrize("version", [5, 2])
def test_a_pydantic_ai_run_is_recorded_with_content(log_dir, version):
    w = shared_writer(log_dir, signers=SIGNERS)
    recorder = SpanRecorder(w, user="alice", agent="agent", executor="runner", capture_content=True)
    provider = TracerProvider()
    provider.add_span_processor(recorder)
    assert run_agent(provider, version) == ANSWER
    assert recorder.force_flush()

    (_, request), = payloads(w, "Request")
    assert request["objective"] == PROMPT
    actions = {p["action_class"]: (r, p) for r, p in payloads(w, "Action")}
    assert set(actions) == {"lookup", "count", "model:function:scripted:"}
    # The agent's name is a Provider of the rules: its actions are the helper's.
    assert {r.author_id for r, _ in actions.values()} == {"helper"}
    assert actions["lookup"][1]["params"]["arguments"] == {"key": ARGUMENT}
    assert actions["count"][1]["params"]["arguments"] == {"items": [1, 2, 3]}
    results = {bytes(p["action_id"]).hex(): p for _, p in payloads(w, "Result")}
    lookup = json.loads(results[actions["lookup"][0].id]["output"])
    assert lookup["output"] == TOOL_RESULT
    assert lookup["ended_at"] >= lookup["started_at"] and lookup["started_at"].endswith("+00:00")
    assert 0 <= lookup["duration_ms"] < 60_000
    assert json.loads(results[actions["count"][0].id]["output"])["output"] == {"total": 3}
    model_results = [json.loads(p["output"]) for p in results.values() if "input_tokens" in p["output"]]
    assert len(model_results) == 2
    assert all(m["response_model"] == "function:scripted:" and m["input_tokens"] > 0 for m in model_results)
    (response_record, response), = payloads(w, "Response")
    assert (response["content"], response["closes_request"]) == (ANSWER, True)
    assert response_record.author_id == "helper"
    # Every record accepted; each Action before its Result; the receipt clean.
    assert all(accepted for _, _, accepted, _ in verdicts(w)), verdicts(w)
    order = [r.id for r in w.records]
    for action_id, result in results.items():
        assert order.index(action_id) < [i for i, r in enumerate(w.records) if r.kind == "Result"
                                         and bytes(json.loads(r.payload_json)["action_id"]).hex() == action_id][0]
    assert quillmar.validate(w.receipt(["quillmar-core-v1"])).is_clean
    report = quillmar.validate(w.receipt(["quillmar-core-signed-v1"]), "quillmar-core-signed-v1")
    assert report.is_clean
    assert all(r.signed for r in w.records if r.author_id in SIGNERS and r.kind != "Verdict")
    recorder.shutdown()
    w.close()


def test_with_content_capture_off_no_content_reaches_the_log(log_dir, monkeypatch):
    monkeypatch.delenv("OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT", raising=False)
    w = shared_writer(log_dir)
    recorder = SpanRecorder(w, user="alice", agent="agent", executor="runner")  # the default: off
    provider = TracerProvider()
    provider.add_span_processor(recorder)
    assert run_agent(provider) == ANSWER
    assert recorder.force_flush()
    receipt = w.receipt(["quillmar-core-v1"])
    assert quillmar.validate(receipt).is_clean
    log_bytes = (log_dir / "records.log").read_bytes()
    for text in (PROMPT, "SECRET", ARGUMENT, TOOL_RESULT, ANSWER, "vault"):
        assert text.encode() not in log_bytes, text
        assert text.encode() not in receipt, text
    (_, request), = payloads(w, "Request")
    assert request["objective"] == digest_of(PROMPT)
    actions = {p["action_class"]: p for _, p in payloads(w, "Action")}
    assert actions["lookup"]["params"]["arguments"] == digest_of({"key": ARGUMENT})
    outputs = [json.loads(p["output"]) for _, p in payloads(w, "Result")]
    assert digest_of(TOOL_RESULT) in [o.get("output") for o in outputs]
    (_, response), = payloads(w, "Response")
    assert response["content"] == digest_of(ANSWER)
    w.close()


def test_the_environment_turns_content_capture_on(log_dir, monkeypatch):
    monkeypatch.setenv("OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT", "true")
    w = shared_writer(log_dir)
    recorder = SpanRecorder(w, user="alice", agent="agent", executor="runner")
    provider = TracerProvider()
    provider.add_span_processor(recorder)
    run_agent(provider)
    assert recorder.force_flush()
    (_, request), = payloads(w, "Request")
    assert request["objective"] == PROMPT
    w.close()


def test_a_denied_tool_is_recorded_as_a_rejected_action(log_dir):
    w = shared_writer(log_dir)
    recorder = SpanRecorder(w, user="alice", agent="agent", executor="runner",
                            policy={"lookup": "Deny", "count": "Ask"}, capture_content=True)
    provider = TracerProvider()
    provider.add_span_processor(recorder)
    run_agent(provider)  # the recorder records; it does not stop the tool
    assert recorder.force_flush()
    capabilities = {p["action_class"]: p["mode"] for _, p in payloads(w, "Capability")}
    assert capabilities == {"lookup": "Deny", "count": "Ask", "model:function:scripted:": "Auto"}
    outcome = {json.loads(s.payload_json).get("action_class"): (accepted, reason)
               for s, (kind, _, accepted, reason) in zip(w.records[::2], verdicts(w)) if kind == "Action"}
    assert outcome["lookup"] == (False, "CapabilityDenied")
    assert outcome["count"] == (False, "ApprovalMissing")
    assert outcome["model:function:scripted:"] == (True, None)
    assert quillmar.validate(w.receipt(["quillmar-core-v1"])).is_clean
    w.close()


# ---- hand-made spans in the conventions' shapes -------------------------------------------------


def test_spans_of_the_older_conventions_with_events_and_errors(log_dir):
    w = shared_writer(log_dir)
    recorder = SpanRecorder(w, user="alice", agent="agent", executor="runner", capture_content=True)
    provider = TracerProvider()
    provider.add_span_processor(recorder)
    tracer = provider.get_tracer("test")
    with tracer.start_as_current_span("invoke_agent planner", attributes={"gen_ai.operation.name": "invoke_agent"}):
        with tracer.start_as_current_span("chat gpt-x") as chat:  # no operation attribute: the name says it
            chat.add_event("gen_ai.user.message", {"content": "plan my trip"})
            chat.add_event("gen_ai.choice", {"message": json.dumps({"role": "assistant", "content": "use the tool"})})
            chat.set_attribute("gen_ai.request.model", "gpt-x")
            chat.set_attribute("gen_ai.response.finish_reasons", ["tool_calls"])
            chat.set_attribute("gen_ai.usage.input_tokens", 12)
            chat.set_attribute("gen_ai.usage.output_tokens", 3)
        with tracer.start_as_current_span("execute_tool book", attributes={
                "gen_ai.operation.name": "execute_tool", "gen_ai.tool.name": "book"}) as tool:
            tool.set_attribute("gen_ai.tool.call.arguments", json.dumps({"city": "Oslo"}))  # only at its end
            tool.set_status(Status(StatusCode.ERROR, "no rooms"))
    assert recorder.force_flush()
    (_, request), = payloads(w, "Request")
    assert request["objective"] == "plan my trip"
    (_, action_model), (_, action_tool) = payloads(w, "Action")
    assert action_model["action_class"] == "model:gpt-x" and action_tool["action_class"] == "book"
    assert action_tool["params"]["arguments"] == {"city": "Oslo"}
    (_, model_result), (_, tool_result) = payloads(w, "Result")
    model = json.loads(model_result["output"])
    assert (model["finish_reasons"], model["input_tokens"], model["output_tokens"]) == (["tool_calls"], 12, 3)
    assert tool_result["status"] == "Failure"
    assert json.loads(tool_result["output"])["error"] == {"type": "Error", "message": "no rooms"}
    (_, response), = payloads(w, "Response")
    assert response["content"] == "use the tool"  # the run's last model output
    assert quillmar.validate(w.receipt(["quillmar-core-v1"])).is_clean
    w.close()


def test_parallel_tool_spans_from_threads_each_record_action_then_result(log_dir):
    w = shared_writer(log_dir)
    recorder = SpanRecorder(w, user="alice", agent="agent", executor="runner", capture_content=True)
    provider = TracerProvider()
    provider.add_span_processor(recorder)
    tracer = provider.get_tracer("test")
    from opentelemetry import context as otel_context

    with tracer.start_as_current_span("invoke_workflow trip", attributes={
            "gen_ai.operation.name": "invoke_workflow",
            "gen_ai.input.messages": json.dumps([{"role": "user", "parts": [{"type": "text", "content": "go"}]}])}):
        parent = otel_context.get_current()

        def tool(i):
            token = otel_context.attach(parent)
            try:
                with tracer.start_as_current_span(f"execute_tool t{i}", attributes={
                        "gen_ai.operation.name": "execute_tool", "gen_ai.tool.name": "t",
                        "gen_ai.tool.call.arguments": json.dumps({"i": i})}) as span:
                    span.set_attribute("gen_ai.tool.call.result", str(i * i))
            finally:
                otel_context.detach(token)

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            list(pool.map(tool, range(64)))
    assert recorder.force_flush()
    actions = {r.id: p["params"]["arguments"]["i"] for r, p in payloads(w, "Action")}
    assert sorted(actions.values()) == list(range(64))
    results = {bytes(p["action_id"]).hex(): json.loads(p["output"])["output"] for _, p in payloads(w, "Result")}
    assert {actions[a]: out for a, out in results.items()} == {i: str(i * i) for i in range(64)}
    assert all(accepted for _, _, accepted, _ in verdicts(w))
    assert quillmar.validate(w.receipt(["quillmar-core-v1"])).is_clean
    w.close()


def test_traces_without_genai_spans_record_nothing(log_dir):
    w = shared_writer(log_dir)
    recorder = SpanRecorder(w, user="alice", agent="agent", executor="runner")
    provider = TracerProvider()
    provider.add_span_processor(recorder)
    tracer = provider.get_tracer("test")
    with tracer.start_as_current_span("GET /health"):
        with tracer.start_as_current_span("SELECT 1"):
            pass
    assert recorder.force_flush()
    assert len(w) == 0 and recorder.stats["events"] == 4
    w.close()


# ---- the recorder's own contract ----------------------------------------------------------------


def test_a_writer_that_is_not_shared_is_refused(log_dir):
    w = quillmar.Writer(str(log_dir), quillmar.default_rules(AUTHORS))
    with pytest.raises(ValueError, match="shared Writer"):
        SpanRecorder(w, user="alice", agent="agent", executor="runner")
    w.close()


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"user": "agent"}, "user 'agent' must be bound to the User role"),
        ({"agent": "alice"}, "agent 'alice' must be bound to the Provider role"),
        ({"executor": "nobody"}, "executor 'nobody' must be bound to the Executor role"),
        ({"policy": {"x": "Sometimes"}}, "policy maps action classes"),
    ],
)
def test_actors_and_policy_are_checked_up_front(log_dir, kwargs, message):
    w = shared_writer(log_dir)
    arguments = {"user": "alice", "agent": "agent", "executor": "runner", **kwargs}
    with pytest.raises(ValueError, match=message):
        SpanRecorder(w, **arguments)
    w.close()


def test_failures_never_reach_the_application_and_are_counted_and_logged(log_dir, caplog):
    w = shared_writer(log_dir)
    recorder = SpanRecorder(w, user="alice", agent="agent", executor="runner", capture_content=True)
    provider = TracerProvider()
    provider.add_span_processor(recorder)
    w.close()  # every commit fails from now on
    with caplog.at_level(logging.ERROR, logger="quillmar"):
        assert run_agent(provider) == ANSWER  # the application is untouched
        assert recorder.force_flush()
    assert recorder.stats["failures"] > 0 and recorder.stats["records"] == 0
    assert any(r.name == "quillmar" for r in caplog.records)
    recorder.shutdown()


def test_the_quillmar_logger_is_silent_by_default():
    handlers = logging.getLogger("quillmar").handlers
    assert any(isinstance(h, logging.NullHandler) for h in handlers)


def test_span_threads_never_wait_for_a_commit(log_dir):
    # The worker is held inside the Writer (its batch); spans still end at once.
    w = shared_writer(log_dir)
    recorder = SpanRecorder(w, user="alice", agent="agent", executor="runner", capture_content=True)
    provider = TracerProvider()
    provider.add_span_processor(recorder)
    tracer = provider.get_tracer("test")
    gate = threading.Event()
    original = recorder._recorder._record

    def slow(events):
        gate.wait(10)
        original(events)

    recorder._recorder._record = slow
    with tracer.start_as_current_span("invoke_agent a", attributes={"gen_ai.operation.name": "invoke_agent"}):
        for i in range(50):
            with tracer.start_as_current_span("execute_tool t", attributes={
                    "gen_ai.operation.name": "execute_tool", "gen_ai.tool.name": "t", "gen_ai.tool.call.arguments": "{}"}):
                pass
    assert recorder.stats["records"] == 0  # nothing committed yet, and nothing waited
    assert not recorder.force_flush(timeout_millis=50)
    gate.set()
    assert recorder.force_flush()
    assert len(payloads(w, "Action")) == 50
    w.close()


def test_translator_reads_structured_values_and_json_text_alike():
    from quillmar._recording import Content

    class FakeSpan:
        def __init__(self, attributes):
            self.attributes = attributes
            self.name = "execute_tool x"
            self.parent = object()
            self.events = ()
            self.start_time, self.end_time = 10, 20

            class S:
                status_code = StatusCode.OK
                description = None

            self.status = S()

        def get_span_context(self):
            class C:
                trace_id, span_id = 1, 2

            return C()

    translate = Translator(Content(capture=True), lambda name: "agent")
    structured = translate(SpanView(FakeSpan({"gen_ai.operation.name": "execute_tool", "gen_ai.tool.name": "x",
                                              "gen_ai.tool.call.arguments": '{"b":[1,2],"a":"z"}'}), ended=True))
    texted = translate(SpanView(FakeSpan({"gen_ai.operation.name": "execute_tool", "gen_ai.tool.name": "x",
                                          "tool_arguments": '{"a":"z","b":[1,2]}'}), ended=True))
    assert structured[0].params["arguments"] == texted[0].params["arguments"] == {"a": "z", "b": [1, 2]}
    hashed = Translator(Content(capture=False), lambda name: "agent")(
        SpanView(FakeSpan({"gen_ai.operation.name": "execute_tool", "gen_ai.tool.call.arguments": '{"a":"z","b":[1,2]}'}),
                 ended=True))
    assert hashed[0].params["arguments"] == digest_of({"a": "z", "b": [1, 2]})
