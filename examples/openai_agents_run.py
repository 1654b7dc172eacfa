"""Record an OpenAI Agents SDK run with quillmar's TraceRecorder, then validate the receipt.

The model is scripted (no network; the key is a placeholder never sent): the triage agent looks
two things up in parallel, asks to delete a file (a tool that needs a person's approval, which
the person gives), then hands off to a specialist who answers. The policy puts deletions under
"Ask", so the Approval the recorder writes for the person's decision is what admits the Action.

    python examples/openai_agents_run.py WORKDIR     # writes WORKDIR/log and WORKDIR/receipt.json
"""

from __future__ import annotations

import asyncio
import json
import os
import pathlib
import sys
from typing import Any

os.environ.setdefault("OPENAI_API_KEY", "sk-placeholder-never-sent")

from agents import Agent, Runner, function_tool, set_trace_processors  # noqa: E402
from agents.items import ModelResponse, TResponseOutputItem  # noqa: E402
from agents.models.interface import Model  # noqa: E402
from agents.tracing import generation_span  # noqa: E402
from agents.usage import Usage  # noqa: E402
from openai.types.responses import ResponseFunctionToolCall, ResponseOutputMessage, ResponseOutputText  # noqa: E402

import quillmar  # noqa: E402
from quillmar.openai_agents import TraceRecorder  # noqa: E402


def say(text: str) -> ResponseOutputMessage:
    return ResponseOutputMessage(id="msg", type="message", role="assistant", status="completed",
                                 content=[ResponseOutputText(type="output_text", text=text, annotations=[])])


def call(name: str, arguments: dict[str, Any], call_id: str) -> ResponseFunctionToolCall:
    return ResponseFunctionToolCall(type="function_call", name=name, arguments=json.dumps(arguments),
                                    call_id=call_id, id=f"fc-{call_id}")


class ScriptedModel(Model):
    """Answers from a script, inside a generation span as the SDK's own models do."""

    def __init__(self, name: str, turns: list[list[TResponseOutputItem]]) -> None:
        self.name, self.turns = name, turns

    async def get_response(self, system_instructions: Any, input: Any, model_settings: Any, tools: Any,
                           output_schema: Any, handoffs: Any, tracing: Any, *, previous_response_id: Any = None,
                           conversation_id: Any = None, prompt: Any = None) -> ModelResponse:
        output = self.turns.pop(0)
        with generation_span(model=self.name, disabled=tracing.is_disabled()) as span:
            if tracing.include_data():
                span.span_data.input = input if isinstance(input, list) else [{"role": "user", "content": input}]
                span.span_data.output = [item.model_dump() for item in output]
            span.span_data.usage = {"input_tokens": 20, "output_tokens": 8}
        return ModelResponse(output=output, usage=Usage(requests=1, input_tokens=20, output_tokens=8, total_tokens=28),
                             response_id=None)

    def stream_response(self, *args: Any, **kwargs: Any) -> Any:
        raise NotImplementedError


@function_tool
def disk_usage(path: str) -> str:
    return f"{path}: 81% used"


@function_tool(needs_approval=True)
def delete(path: str) -> str:
    return f"deleted {path}"


async def run_agent() -> str:
    specialist = Agent(name="specialist", model=ScriptedModel("scripted-2", [[say("Freed 2 GB; disks at 64%.")]]))
    triage = Agent(name="triage", tools=[disk_usage, delete], handoffs=[specialist],
                   model=ScriptedModel("scripted-1", [
                       [call("disk_usage", {"path": "/srv"}, "c1"), call("disk_usage", {"path": "/var"}, "c2")],
                       [call("delete", {"path": "/var/tmp/old.tar"}, "c3")],
                       [call("transfer_to_specialist", {}, "c4")],
                   ]))
    first = await Runner.run(triage, "Free some disk space on the build host")
    state = first.to_state()
    for item in first.interruptions:
        print(f"  a person approves {item.tool_name}")
        state.approve(item)
    result = await Runner.run(triage, state)
    return str(result.final_output)


def main(workdir: pathlib.Path) -> int:
    rules = quillmar.default_rules({"alice": "user", "agent": "provider", "triage": "provider",
                                    "specialist": "provider", "runner": "executor"})
    writer = quillmar.Writer(str(workdir / "log"), rules, shared=True)
    recorder = TraceRecorder(writer, user="alice", agent="agent", executor="runner", policy={"delete": "Ask"},
                             capture_content=True)
    set_trace_processors([recorder])  # in place of the SDK's exporter, which would send traces out
    print(f"agent answered: {asyncio.run(run_agent())}")
    recorder.force_flush()

    records = writer.records
    for subject, verdict in zip(records[::2], records[1::2]):
        payload = json.loads(subject.payload_json)
        judged = json.loads(verdict.payload_json)
        what = payload.get("action_class") or payload.get("objective") or payload.get("content") or ""
        mark = "" if judged["result"] == "Accept" else f"  REJECTED ({judged['reason']})"
        print(f"  {subject.kind:<10} by {subject.author_id:<10} {str(what)[:50]}{mark}")
    receipt = writer.receipt(["quillmar-core-v1"])
    (workdir / "receipt.json").write_bytes(receipt)
    report = quillmar.validate(receipt)
    print(f"receipt: {len(records)} records, status {report.status}")
    set_trace_processors([])
    recorder.shutdown()
    writer.close()
    return 0 if report.is_clean else 1


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/openai-agents-demo")))
