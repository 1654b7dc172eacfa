"""Record a pydantic-ai agent's run through its OpenTelemetry GenAI spans, with quillmar's
SpanRecorder on the application's TracerProvider, then validate the receipt.

The model is scripted (no network, no key): it asks for two tool calls at once, then answers. The
policy denies one of the tools; the recorder does not stop it (it observes), so the log shows its
Action rejected. Content capture is off: the log holds digests of the prompt, the arguments and
the outputs, never their text.

    python examples/otel_agent.py WORKDIR        # writes WORKDIR/log and WORKDIR/receipt.json
"""

from __future__ import annotations

import json
import pathlib
import sys

from opentelemetry.sdk.trace import TracerProvider
from pydantic_ai import Agent
from pydantic_ai.messages import ModelMessage, ModelResponse, TextPart, ToolCallPart, ToolReturnPart
from pydantic_ai.models.function import AgentInfo, FunctionModel
from pydantic_ai.models.instrumented import InstrumentationSettings

import quillmar
from quillmar.otel import SpanRecorder


def scripted_model(messages: list[ModelMessage], info: AgentInfo) -> ModelResponse:
    if any(isinstance(part, ToolReturnPart) for part in messages[-1].parts):
        return ModelResponse(parts=[TextPart("Oslo is 4 degrees; the booking is made.")])
    return ModelResponse(parts=[
        ToolCallPart("weather", {"city": "Oslo"}, tool_call_id="call-1"),
        ToolCallPart("book_hotel", {"city": "Oslo", "nights": 2}, tool_call_id="call-2"),
    ])


def main(workdir: pathlib.Path) -> int:
    rules = quillmar.default_rules({"alice": "user", "agent": "provider", "travel": "provider", "runner": "executor"})
    writer = quillmar.Writer(str(workdir / "log"), rules, shared=True)
    recorder = SpanRecorder(writer, user="alice", agent="agent", executor="runner",
                            policy={"book_hotel": "Deny"}, capture_content=False)
    provider = TracerProvider()
    provider.add_span_processor(recorder)

    agent = Agent(FunctionModel(scripted_model), name="travel")
    agent.instrument = InstrumentationSettings(tracer_provider=provider)

    @agent.tool_plain
    def weather(city: str) -> str:
        return f"{city}: 4 degrees, light rain"

    @agent.tool_plain
    def book_hotel(city: str, nights: int) -> dict[str, object]:
        return {"city": city, "nights": nights, "confirmation": "H-1234"}

    answer = agent.run_sync("Book me two nights in Oslo if the weather is fine").output
    print(f"agent answered: {answer}")
    recorder.force_flush()

    records = writer.records
    for subject, verdict in zip(records[::2], records[1::2]):
        payload = json.loads(subject.payload_json)
        judged = json.loads(verdict.payload_json)
        what = payload.get("action_class") or payload.get("objective") or payload.get("content") or ""
        mark = "" if judged["result"] == "Accept" else f"  REJECTED ({judged['reason']})"
        print(f"  {subject.kind:<10} by {subject.author_id:<6} {str(what)[:60]}{mark}")
    receipt = writer.receipt(["quillmar-core-v1"])
    (workdir / "receipt.json").write_bytes(receipt)
    report = quillmar.validate(receipt)
    print(f"receipt: {len(records)} records, status {report.status}; stats {recorder.stats}")
    recorder.shutdown()
    writer.close()
    return 0 if report.is_clean else 1


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/otel-demo")))
