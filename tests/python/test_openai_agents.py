"""quillmar.openai_agents.TraceRecorder with the real OpenAI Agents SDK, offline: a scripted model
(no network, no key) drives an agent with tools called in parallel, a tool that needs a person's
approval, a handoff and an input guardrail. Each run's receipt validates clean; with content
capture off no content text reaches the log."""

import asyncio
import hashlib
import json
import os

import pytest

pytest.importorskip("agents")
os.environ.setdefault("OPENAI_API_KEY", "sk-offline-test-key-never-used")

from agents import (  # noqa: E402
    Agent,
    GuardrailFunctionOutput,
    InputGuardrailTripwireTriggered,
    RunConfig,
    Runner,
    function_tool,
    input_guardrail,
    set_trace_processors,
)
from agents.items import ModelResponse  # noqa: E402
from agents.models.interface import Model  # noqa: E402
from agents.tracing import generation_span  # noqa: E402
from agents.usage import Usage  # noqa: E402
from openai.types.responses import ResponseFunctionToolCall, ResponseOutputMessage, ResponseOutputText  # noqa: E402

import quillmar  # noqa: E402
from quillmar._canon import canonical_json  # noqa: E402
from quillmar.openai_agents import TraceRecorder  # noqa: E402

AUTHORS = {"alice": "user", "agent": "provider", "triage": "provider", "specialist": "provider", "runner": "executor"}
SIGNERS = {actor: hashlib.sha256(f"{actor} seed".encode()).digest() for actor in ("alice", "triage", "specialist", "runner")}
PROMPT = "SECRET-PROMPT tidy the scratch space"
FINAL = "SECRET-FINAL all tidy"


def digest_of(value):
    return "sha256:" + hashlib.sha256(canonical_json(value).encode()).hexdigest()


def message(text):
    return ResponseOutputMessage(id="msg", type="message", role="assistant", status="completed",
                                 content=[ResponseOutputText(type="output_text", text=text, annotations=[])])


def call(name, arguments, call_id):
    return ResponseFunctionToolCall(type="function_call", name=name, arguments=json.dumps(arguments),
                                    call_id=call_id, id=f"fc-{call_id}")


class ScriptedModel(Model):
    """A model that answers from a script, as the SDK's own models do: inside a generation span."""

    def __init__(self, name, turns):
        self.name, self.turns = name, list(turns)

    async def get_response(self, system_instructions, input, model_settings, tools, output_schema, handoffs,
                           tracing, *, previous_response_id=None, conversation_id=None, prompt=None):
        output = self.turns.pop(0)
        with generation_span(model=self.name, disabled=tracing.is_disabled()) as span:
            if tracing.include_data():
                span.span_data.input = input if isinstance(input, list) else [{"role": "user", "content": input}]
                span.span_data.output = [item.model_dump() for item in output]
            span.span_data.usage = {"input_tokens": 11, "output_tokens": 7}
        return ModelResponse(output=output, usage=Usage(requests=1, input_tokens=11, output_tokens=7, total_tokens=18),
                             response_id=None)

    def stream_response(self, *args, **kwargs):
        raise NotImplementedError


@function_tool
def lookup(key: str) -> str:
    return f"SECRET-VALUE-{key}"


@function_tool(needs_approval=True)
def delete(path: str) -> str:
    return f"deleted {path}"


def agents_under_test():
    specialist = Agent(name="specialist", model=ScriptedModel("scripted-2", [[message(FINAL)]]))
    triage = Agent(
        name="triage", tools=[lookup, delete], handoffs=[specialist],
        model=ScriptedModel("scripted-1", [
            [call("lookup", {"key": "a"}, "c1"), call("lookup", {"key": "b"}, "c2")],  # in parallel
            [call("delete", {"path": "/scratch/x"}, "c3")],  # needs a person's approval
            [call("transfer_to_specialist", {}, "c4")],  # a handoff
        ]),
    )
    return triage


async def run_with_approval(approve, include_data=True):
    config = RunConfig(trace_include_sensitive_data=include_data)
    triage = agents_under_test()
    first = await Runner.run(triage, PROMPT, run_config=config)
    assert [item.tool_name for item in first.interruptions] == ["delete"]
    state = first.to_state()
    for item in first.interruptions:
        state.approve(item) if approve else state.reject(item)
    return await Runner.run(triage, state, run_config=config)


@pytest.fixture
def recorded(tmp_path):
    def make(signers=None, **kwargs):
        try:
            w = quillmar.Writer(str(tmp_path / "log"), quillmar.default_rules(AUTHORS), signers, shared=True)
        except TypeError:
            pytest.skip("this Writer has no shared mode")
        recorder = TraceRecorder(w, user="alice", agent="agent", executor="runner", **kwargs)
        set_trace_processors([recorder])  # the SDK's default exporter (which would connect) is replaced
        made.append((w, recorder))
        return w, recorder

    made = []
    yield make
    set_trace_processors([])
    for w, recorder in made:
        recorder.shutdown()
        w.close()


def payloads(w, kind):
    return [(r, json.loads(r.payload_json)) for r in w.records if r.kind == kind]


def judged(w):
    records = w.records
    return [(s, json.loads(s.payload_json), json.loads(v.payload_json)) for s, v in zip(records[::2], records[1::2])]


def test_an_approved_run_with_parallel_tools_and_a_handoff(recorded):
    w, recorder = recorded(signers=SIGNERS, capture_content=True, policy={"delete": "Ask"})
    result = asyncio.run(run_with_approval(approve=True))
    assert result.final_output == FINAL
    assert recorder.force_flush()

    (_, request), = payloads(w, "Request")
    assert request["objective"] == PROMPT
    actions = [(r.author_id, p["action_class"], p["params"].get("arguments")) for r, p in payloads(w, "Action")]
    assert ("triage", "lookup", {"key": "a"}) in actions and ("triage", "lookup", {"key": "b"}) in actions
    assert ("triage", "delete", {"path": "/scratch/x"}) in actions
    assert ("triage", "handoff:specialist", None) in actions
    assert [a for a in actions if a[1].startswith("model:")] == [
        ("triage", "model:scripted-1", None), ("triage", "model:scripted-1", None),
        ("triage", "model:scripted-1", None), ("specialist", "model:scripted-2", None)]
    # The person's approval precedes the deletion, which it lets through under "Ask".
    kinds = [(s.kind, p.get("action_class"), v["result"]) for s, p, v in judged(w)]
    approval = kinds.index(("Approval", None, "Accept"))
    assert kinds[approval + 1] == ("Action", "delete", "Accept")
    assert all(v["result"] == "Accept" for _, _, v in judged(w)), kinds
    results = [json.loads(p["output"]) for _, p in payloads(w, "Result")]
    assert sorted(r["output"] for r in results if str(r.get("output")).startswith("SECRET-VALUE")) == [
        "SECRET-VALUE-a", "SECRET-VALUE-b"]
    model_results = [r for r in results if "input_tokens" in r]
    assert all((r["input_tokens"], r["output_tokens"]) == (11, 7) for r in model_results)
    (_, response), = payloads(w, "Response")
    assert (response["content"], response["closes_request"]) == (FINAL, True)
    assert quillmar.validate(w.receipt(["quillmar-core-v1"])).is_clean
    assert quillmar.validate(w.receipt(["quillmar-core-signed-v1"]), "quillmar-core-signed-v1").is_clean


def test_a_rejected_tool_call_becomes_a_refusal_of_its_action(recorded):
    w, recorder = recorded(capture_content=True)
    asyncio.run(run_with_approval(approve=False))
    assert recorder.force_flush()
    subjects = [(s.kind, s.author_id, p) for s, p, _ in judged(w)]
    delete = next(i for i, (kind, _, p) in enumerate(subjects) if kind == "Action" and p["action_class"] == "delete")
    kind, author, refusal = subjects[delete + 1]
    assert (kind, author, refusal["target_kind"]) == ("Refusal", "alice", "Action")
    assert all(v["result"] == "Accept" for _, _, v in judged(w))
    assert not any(s.kind == "Result" and bytes(p["action_id"]).hex() == w.records[2 * delete].id
                   for s, p, _ in judged(w))
    assert quillmar.validate(w.receipt(["quillmar-core-v1"])).is_clean


def test_a_tripped_guardrail_refuses_the_request(recorded):
    w, recorder = recorded(capture_content=True)

    @input_guardrail
    async def no_secrets(context, agent, text):
        return GuardrailFunctionOutput(output_info={}, tripwire_triggered="secret" in str(text))

    guarded = Agent(name="triage", input_guardrails=[no_secrets], model=ScriptedModel("scripted-1", [[message("x")]]))
    with pytest.raises(InputGuardrailTripwireTriggered):
        asyncio.run(Runner.run(guarded, "tell me a secret"))
    assert recorder.force_flush()
    subjects = [(s.kind, s.author_id, p) for s, p, _ in judged(w)]
    assert [k for k, _, _ in subjects] == ["Request", "Refusal"]
    assert subjects[0][2]["objective"] == "Agent workflow"  # no model call saw the input: the workflow's name
    assert subjects[1][1] == "alice" and subjects[1][2]["target_kind"] == "Request"
    assert quillmar.validate(w.receipt(["quillmar-core-v1"])).is_clean


def test_with_content_capture_off_no_content_reaches_the_log(recorded, tmp_path):
    w, recorder = recorded(capture_content=False, policy={"delete": "Ask"})
    asyncio.run(run_with_approval(approve=True))
    assert recorder.force_flush()
    receipt = w.receipt(["quillmar-core-v1"])
    assert quillmar.validate(receipt).is_clean
    log_bytes = (tmp_path / "log" / "records.log").read_bytes()
    for text in ("SECRET", "tidy", "/scratch/x", "all tidy"):
        assert text.encode() not in log_bytes and text.encode() not in receipt, text
    (_, request), = payloads(w, "Request")
    assert request["objective"] == digest_of(PROMPT)
