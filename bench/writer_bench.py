"""The Python Writer against the same loop in C++, measured in the same run.

1. On tmpfs (no waiting for a disk), 10,000 `Writer.candidate` calls against
   `build/release/bench/writer_commit_loop`: the same root candidates built by the same builder and
   committed with `LogWriter::commit`. Target: the Python layer adds at most 15% (CPU time of the
   loop, median of interleaved repetitions).
2. Queries on a Writer: the first query after a commit builds the query context (a replay of the
   log), a repeated query on the unchanged log answers from the kept context; both beside a fresh
   replay of the same log (opening it).
3. On the work disk, commits per second of `Writer.candidate`, of the C++ loop, and of the flush
   floor: four appends of a commit's sizes to one file, each followed by fsync, as the log flushes.
4. On tmpfs, a run-kind commit against an evolution commit: `Writer.action` (its capability found in
   the log) and `Writer.result` against `Writer.candidate`, and `Writer.tool_call` (an action and a
   result) against the same two commits made by hand. Targets: a run-kind commit costs at most 15%
   more than an evolution commit, and a tool call adds at most 5% to its two commits.

    python bench/writer_bench.py [--count N] [--disk-count N] [--repeat N] [--loop PATH] [--run-kinds-only]
"""

import argparse
import gc
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import quillmar

ROOT = pathlib.Path(__file__).resolve().parents[1]
TREE = "4b825dc642cb6eb9a060e54bf8d69288fbee4904"
TARGET = 1.15


def python_loop(log_dir, count):
    w = quillmar.Writer(str(log_dir), quillmar.default_rules({"agent": "provider"}))
    candidate = w.candidate
    gc.collect()
    wall0, cpu0 = time.perf_counter(), time.process_time()
    for _ in range(count):
        candidate("agent", TREE)
    wall, cpu = time.perf_counter() - wall0, time.process_time() - cpu0
    assert len(w) == 2 * count
    w.close()
    return wall, cpu


def cpp_loop(loop, log_dir, count):
    out = subprocess.run([loop, str(log_dir), str(count)], capture_output=True, text=True, check=True).stdout
    m = re.search(r"([0-9.]+) s elapsed, ([0-9.]+) s CPU", out)
    return float(m.group(1)), float(m.group(2))


def flush_floor(directory, count, sizes=(144, 1338, 144, 886)):
    """Four append+fsync per commit, of a commit's sizes: two intents, the subject, the Verdict.
    Other sizes give other floors, an append+fsync each."""
    path = pathlib.Path(directory, "floor.bin")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    try:
        start = time.perf_counter()
        for _ in range(count):
            for size in sizes:
                os.write(fd, b"x" * size)
                os.fsync(fd)
        return time.perf_counter() - start
    finally:
        os.close(fd)
        path.unlink()


def best(fn, runs=7):
    times = []
    for _ in range(runs):
        start = time.process_time()
        fn()
        times.append(time.process_time() - start)
    return min(times)


def queries(root, count):
    rules = quillmar.default_rules({"agent": "provider"})
    log_dir = fresh(root, "queries")
    w = quillmar.Writer(str(log_dir), rules)
    ids = [w.candidate("agent", TREE).id for _ in range(count)]

    def after_commit():
        w.candidate("agent", TREE)  # the log grows: the next query replays it
        w.frontier()

    commit_alone = best(lambda: w.candidate("agent", TREE))
    first = best(after_commit) - commit_alone
    repeated = best(w.frontier)
    standing = best(lambda: w.standing(ids[-1]))
    records = len(w)
    w.close()
    reopen = best(lambda: quillmar.Writer(str(log_dir), rules).close())
    print(f"queries on a {records}-record Writer log (tmpfs), best CPU time of 7")
    print(f"  frontier() after a commit (replays)    {first * 1e3:8.2f} ms")
    print(f"  frontier() again, log unchanged        {repeated * 1e3:8.2f} ms  "
          f"{repeated / first:.3f} of the first")
    print(f"  standing(id), log unchanged            {standing * 1e3:8.2f} ms")
    print(f"  fresh replay: opening the log          {reopen * 1e3:8.2f} ms")


RUN_TARGET = 1.15
TOOL_CALL_TARGET = 1.05
RUN_RULES = None


def run_writer(log_dir):
    """A Writer on a new log with a request the agent may act for under an "Auto" capability."""
    global RUN_RULES
    if RUN_RULES is None:
        RUN_RULES = quillmar.default_rules({"alice": "user", "agent": "provider", "runner": "executor"})
    w = quillmar.Writer(str(log_dir), RUN_RULES)
    request = w.request("alice", "deploy").id
    w.capability("alice", "agent", "deploy")
    return w, request


PARAMS = {"env": "staging", "replicas": 3}


def timed(body, count):
    gc.collect()
    cpu0 = time.process_time()
    body(count)
    return (time.process_time() - cpu0) / count


def candidates(w, request, count):
    candidate = w.candidate
    for _ in range(count):
        candidate("agent", TREE)


def evaluations(w, request, count):
    evaluate = w.evaluate
    candidate = w.candidate("agent", TREE).id
    for _ in range(count - 1):
        evaluate("agent", candidate, "tests", passed=True)


def actions(w, request, count):
    action = w.action
    for _ in range(count):
        action("agent", request, "deploy", PARAMS)


def actions_and_results(w, request, count):
    action, result = w.action, w.result
    for _ in range(count // 2):
        result("runner", action("agent", request, "deploy", PARAMS).id, "Success", "deployed")


def tool_calls(w, request, count):
    tool_call = w.tool_call
    for _ in range(count // 2):
        with tool_call("agent", request, "deploy", PARAMS) as call:
            call.output = "deployed"


def run_kinds(root, count, repeat):
    """CPU time per commit of each loop, medians of interleaved repetitions, each on a fresh log."""
    loops = {"candidate": candidates, "evaluate": evaluations, "action": actions,
             "action+result": actions_and_results, "tool_call": tool_calls}
    per_commit = {name: [] for name in loops}
    for rep in range(repeat):
        names = list(loops) if rep % 2 == 0 else list(reversed(loops))
        for name in names:
            d = fresh(root, name)
            w, request = run_writer(d)
            before = len(w)
            per_commit[name].append(timed(lambda n: loops[name](w, request, n), count))
            assert len(w) == before + 2 * count, name
            del w
            gc.collect()
            shutil.rmtree(d)
    med = {name: statistics.median(times) for name, times in per_commit.items()}
    run_ratio = max(med["action"], med["action+result"]) / med["candidate"]
    call_ratio = med["tool_call"] / med["action+result"]
    print(f"tmpfs, {count} commits per loop on a fresh log, CPU per commit, medians of {repeat} interleaved runs")
    print(f"  Writer.candidate (evolution)      {med['candidate'] * 1e6:8.1f} us")
    print(f"  Writer.evaluate (evolution, a ref) {med['evaluate'] * 1e6:7.1f} us  "
          f"{med['evaluate'] / med['candidate']:.3f} of a candidate")
    print(f"  Writer.action                     {med['action'] * 1e6:8.1f} us  "
          f"{med['action'] / med['candidate']:.3f} of a candidate")
    print(f"  Writer.action + Writer.result     {med['action+result'] * 1e6:8.1f} us  "
          f"{med['action+result'] / med['candidate']:.3f} of a candidate")
    print(f"  Writer.tool_call (2 commits)      {med['tool_call'] * 1e6:8.1f} us  "
          f"{call_ratio:.3f} of action + result")
    print(f"  run kind / evolution: {run_ratio:.3f} (target {RUN_TARGET:.2f}: "
          f"{'met' if run_ratio <= RUN_TARGET else 'MISSED'}); tool_call / its two commits: {call_ratio:.3f} "
          f"(target {TOOL_CALL_TARGET:.2f}: {'met' if call_ratio <= TOOL_CALL_TARGET else 'MISSED'})")


def fresh(root, name):
    d = pathlib.Path(root, name)
    shutil.rmtree(d, ignore_errors=True)
    return d


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--disk-count", type=int, default=300)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--loop", default=str(ROOT / "build/release/bench/writer_commit_loop"))
    parser.add_argument("--run-kinds-only", action="store_true", help="only the fourth part: run-kind commits against evolution commits")
    args = parser.parse_args()
    tmpfs = "/dev/shm" if os.path.isdir("/dev/shm") else None
    if args.run_kinds_only:
        with tempfile.TemporaryDirectory(dir=tmpfs) as root:
            run_kinds(root, args.count, args.repeat)
        return
    if not os.access(args.loop, os.X_OK):
        sys.exit(f"{args.loop} not built: cmake --build build/release --target writer_commit_loop")

    py, cc = [], []
    with tempfile.TemporaryDirectory(dir=tmpfs) as root:
        for rep in range(args.repeat):
            # Interleaved, alternating which goes first, so that drifts of the machine hit both.
            order = [("py", python_loop), ("cc", None)] if rep % 2 == 0 else [("cc", None), ("py", python_loop)]
            for name, _ in order:
                d = fresh(root, name)
                if name == "py":
                    py.append(python_loop(d, args.count))
                    gc.collect()
                else:
                    cc.append(cpp_loop(args.loop, d, args.count))
                shutil.rmtree(d)
    py_cpu, cc_cpu = statistics.median(c for _, c in py), statistics.median(c for _, c in cc)
    py_wall, cc_wall = statistics.median(w for w, _ in py), statistics.median(w for w, _ in cc)
    ratio = py_cpu / cc_cpu
    print(f"tmpfs, {args.count} root candidates per loop, medians of {args.repeat} interleaved runs")
    print(f"  Writer.candidate loop (Python)    {py_cpu:8.3f} s CPU  {py_wall:8.3f} s elapsed  "
          f"{args.count / py_wall:8.0f} commits/s")
    print(f"  LogWriter::commit loop (C++)      {cc_cpu:8.3f} s CPU  {cc_wall:8.3f} s elapsed  "
          f"{args.count / cc_wall:8.0f} commits/s")
    print(f"  ratio Python / C++: {ratio:.3f} CPU, {py_wall / cc_wall:.3f} elapsed "
          f"(target {TARGET:.2f} CPU: {'met' if ratio <= TARGET else 'MISSED'})")

    with tempfile.TemporaryDirectory(dir=tmpfs) as root:
        queries(root, args.count // 2)

    with tempfile.TemporaryDirectory(dir=ROOT / "build") as root:
        n = args.disk_count
        py_disk, _ = python_loop(fresh(root, "py"), n)
        cc_disk, _ = cpp_loop(args.loop, fresh(root, "cc"), n)
        floor = flush_floor(root, n)
    print(f"work disk ({ROOT / 'build'}), {n} commits each")
    print(f"  Writer.candidate                  {n / py_disk:8.0f} commits/s  {py_disk / floor:5.2f}x the floor")
    print(f"  LogWriter::commit (C++)           {n / cc_disk:8.0f} commits/s  {cc_disk / floor:5.2f}x the floor")
    print(f"  flush floor (4 append+fsync)      {n / floor:8.0f} commits/s")

    with tempfile.TemporaryDirectory(dir=tmpfs) as root:
        run_kinds(root, args.count, args.repeat)


if __name__ == "__main__":
    main()
