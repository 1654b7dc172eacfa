"""How much of an event loop's time recording leaves it: a 1 ms asyncio ticker beside 200 tool calls.

The ticker's rate is measured alone, then beside 200 `async with w.tool_call(...)` blocks (started
half a millisecond apart, each tool working `--work` ms, so about a hundred run at once). Printed:
the ticks kept during the calls against what the ticker's own rate gives over the same time, per
round. A loop blocked by the calls' flushes (eight hundred of them, seconds on a disk) would keep
almost none; the target is 0.9.

    python bench/loop_ticks_bench.py [--dir DIR] [--rounds N] [--calls N] [--work MS]
"""

import argparse
import asyncio
import os
import pathlib
import shutil
import tempfile
import time

import quillmar

ROOT = pathlib.Path(__file__).resolve().parents[1]
RULES = quillmar.default_rules({"user": "user", "agent": "provider", "runner": "executor"})
PERIOD = 0.001


async def ticker(stop, ticks):
    while not stop.is_set():
        await asyncio.sleep(PERIOD)
        ticks.append(time.perf_counter())


async def rate_alone(seconds):
    stop, ticks = asyncio.Event(), []
    task = asyncio.create_task(ticker(stop, ticks))
    await asyncio.sleep(seconds)
    stop.set()
    await task
    return (len(ticks) - 1) / (ticks[-1] - ticks[0])


async def round_of(w, request, calls, work):
    async def tool(k):
        await asyncio.sleep(k * 0.0005)
        async with w.tool_call("agent", request, "fetch", {"k": k}) as call:
            await asyncio.sleep(work)
            call.output = f"done {k}"

    alone = await rate_alone(0.2)
    stop, ticks = asyncio.Event(), []
    task = asyncio.create_task(ticker(stop, ticks))
    await asyncio.sleep(0.02)
    start = time.perf_counter()
    cpu = time.thread_time()
    await asyncio.gather(*(tool(k) for k in range(calls)))
    end = time.perf_counter()
    cpu = time.thread_time() - cpu
    stop.set()
    await task
    during = sum(1 for t in ticks if start <= t <= end)
    return during / (alone * (end - start)), end - start, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", default=str(ROOT / "build"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--work", type=float, default=50.0, help="each tool's own work, ms")
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    print(f"load average {os.getloadavg()[0]:.2f}; {args.calls} tool calls, {args.work:g} ms of work each")
    for r in range(args.rounds):
        root = pathlib.Path(tempfile.mkdtemp(dir=args.dir, prefix="loop-ticks-"))
        try:
            with quillmar.Writer(str(root / "log"), RULES) as w:
                request = w.request("user", "run the tools").id
                w.capability("user", "agent", "fetch")
                kept, wall, cpu = asyncio.run(round_of(w, request, args.calls, args.work / 1e3))
            print(f"round {r}: ticks kept {kept:.2f} (target 0.9); calls took {wall * 1e3:.0f} ms, "
                  f"the loop's thread used {cpu * 1e3:.0f} ms of CPU")
        finally:
            shutil.rmtree(root)


if __name__ == "__main__":
    main()
