"""quillmar.otel.SpanRecorder on an application's TracerProvider, measured in the same run:

1. A scripted agent run: one `invoke_agent` span with 1,000 `execute_tool` spans, each tool taking
   1 ms (a sleep). Wall time of the run with no processor on the provider, against the same run
   with a SpanRecorder on a shared Writer (on the work disk), and that run's time until
   `force_flush()` returns (every call durable). Target: at most 1.05x. Repetitions interleave;
   the median ratio is reported.
2. Throughput: the same spans with tools that take no time, as fast as the application makes
   them: spans (starts and ends counted once per span) per second from the first span to
   `force_flush()` returning. Target: at least 2,000 spans a second.

    python bench/span_recorder_bench.py [--calls N] [--repeat N] [--burst N] [--dir PATH]
"""

from __future__ import annotations

import argparse
import os
import pathlib
import shutil
import statistics
import sys
import tempfile
import time

from opentelemetry.sdk.trace import TracerProvider

import quillmar
from quillmar.otel import SpanRecorder

AUTHORS = {"alice": "user", "agent": "provider", "runner": "executor"}


def agent_run(provider: TracerProvider, calls: int, tool_seconds: float) -> None:
    tracer = provider.get_tracer("bench")
    with tracer.start_as_current_span("invoke_agent bench", attributes={
            "gen_ai.operation.name": "invoke_agent", "gen_ai.agent.name": "agent"}):
        for i in range(calls):
            with tracer.start_as_current_span("execute_tool fetch", attributes={
                    "gen_ai.operation.name": "execute_tool", "gen_ai.tool.name": "fetch",
                    "gen_ai.tool.call.id": f"call-{i}", "gen_ai.tool.call.arguments": f'{{"page":{i}}}'}) as span:
                if tool_seconds:
                    time.sleep(tool_seconds)
                span.set_attribute("gen_ai.tool.call.result", f"page {i}")


def recorded(base: pathlib.Path, calls: int, tool_seconds: float) -> tuple[float, float, dict[str, int], float]:
    log_dir = pathlib.Path(tempfile.mkdtemp(dir=base))
    writer = quillmar.Writer(str(log_dir / "log"), quillmar.default_rules(AUTHORS), shared=True)
    recorder = SpanRecorder(writer, user="alice", agent="agent", executor="runner", capture_content=False)
    provider = TracerProvider()
    provider.add_span_processor(recorder)
    start, cpu = time.perf_counter(), time.process_time()
    agent_run(provider, calls, tool_seconds)
    ran = time.perf_counter() - start
    assert recorder.force_flush(600_000)
    durable = time.perf_counter() - start
    cpu = time.process_time() - cpu
    stats = recorder.stats
    actions = sum(1 for r in writer.records if r.kind == "Action")
    assert actions == calls, (actions, stats)
    assert stats["failures"] == 0 and stats["rejected"] == 0, stats
    recorder.shutdown()
    writer.close()
    shutil.rmtree(log_dir)
    return ran, durable, stats, cpu


def bare(calls: int, tool_seconds: float) -> tuple[float, float]:
    provider = TracerProvider()
    start, cpu = time.perf_counter(), time.process_time()
    agent_run(provider, calls, tool_seconds)
    return time.perf_counter() - start, time.process_time() - cpu


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--burst", type=int, default=10000)
    parser.add_argument("--dir", default=str(pathlib.Path(__file__).resolve().parents[1] / "build"))
    args = parser.parse_args()
    base = pathlib.Path(args.dir)
    base.mkdir(parents=True, exist_ok=True)
    print(f"load average at start: {os.getloadavg()}")

    baseline, run_ratios, durable_ratios, cpu_added = [], [], [], []
    for _ in range(args.repeat):
        without, cpu_without = bare(args.calls, 0.001)
        ran, durable, stats, cpu_with = recorded(base, args.calls, 0.001)
        baseline.append(without)
        run_ratios.append(ran / without)
        durable_ratios.append(durable / without)
        cpu_added.append((cpu_with - cpu_without) / args.calls)
    print(f"1. {args.calls} tool calls of 1 ms: without recorder {statistics.median(baseline) * 1e3:.0f} ms (median); "
          f"with SpanRecorder {statistics.median(run_ratios):.3f}x "
          f"(runs {', '.join(f'{r:.3f}' for r in run_ratios)}); "
          f"until force_flush returns {statistics.median(durable_ratios):.3f}x; "
          f"last run {stats['records']} records in {stats['batches']} batches; target <= 1.05x")
    print(f"   CPU time the recorder adds per tool call (both threads): {statistics.median(cpu_added) * 1e6:.0f} us")

    rates = []
    for _ in range(max(1, args.repeat // 2)):
        _, durable, stats, _ = recorded(base, args.burst, 0.0)
        rates.append(args.burst / durable)
    print(f"2. {args.burst} tool spans made as fast as possible: {statistics.median(rates):,.0f} spans/s durable "
          f"(runs {', '.join(f'{r:,.0f}' for r in rates)}); {stats['records']} records in {stats['batches']} batches; "
          f"target >= 2,000 spans/s")
    print(f"load average at end: {os.getloadavg()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
