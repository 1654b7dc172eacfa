"""Concurrent recording through one Writer, against one thread and against SQLite, in one run.

On the work disk (the directory given, `build/` by default), in interleaved rounds:

- threads: `--threads` threads (8) each recording `--per-thread` requests through one
  `Writer(..., shared=True)`, against one thread recording as many through an unshared Writer:
  records made durable per second (a commit is two records, its subject and its Verdict);
- SQLite (the standard library's module) in WAL mode with `synchronous=FULL`, the same number of
  threads each inserting the same commits' bytes (one row a commit, its two frames) one row to a
  transaction, each thread on its own connection;
- awaited tool calls: `--calls` (200) `async with w.tool_call(...)` blocks run concurrently with
  `asyncio.gather`, against the same calls run one after another.

Elapsed time, medians over the rounds. Targets: the shared Writer's records per second with 8 threads
at least 4x one thread's and at least SQLite's; 200 concurrent awaited tool calls in at most 1/10 of
the time of the same calls one after another.

    python bench/concurrency_bench.py [--dir DIR] [--rounds N] [--threads N] [--per-thread N] [--calls N]
"""

import argparse
import asyncio
import os
import pathlib
import shutil
import sqlite3
import statistics
import tempfile
import threading
import time

import quillmar

ROOT = pathlib.Path(__file__).resolve().parents[1]
RULES = quillmar.default_rules({"user": "user", "agent": "provider", "runner": "executor"})


def run_threads(count, work):
    threads = [threading.Thread(target=work, args=(k,)) for k in range(count)]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return time.perf_counter() - start


def writer_threads(root, threads, per_thread):
    with quillmar.Writer(str(root / "shared"), RULES, shared=True) as w:
        elapsed = run_threads(threads, lambda k: [w.request("user", f"t{k} c{i}") for i in range(per_thread)])
        assert len(w) == 2 * threads * per_thread
    return elapsed


def writer_one_thread(root, commits):
    with quillmar.Writer(str(root / "single"), RULES) as w:
        start = time.perf_counter()
        for i in range(commits):
            w.request("user", f"c{i}")
        return time.perf_counter() - start


def commit_rows(root, commits):
    """The bytes of `commits` commits as a Writer stores them: a row holds a commit's two frames."""
    with quillmar.Writer(str(root / "rows"), RULES) as w:
        with w.batch():
            for i in range(commits):
                w.request("user", f"c{i}")
    data = (root / "rows" / "records.log").read_bytes()
    frames, at = [], 0
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        frames.append(data[at:at + 4 + length])
        at += 4 + length
    return [frames[k] + frames[k + 1] for k in range(0, len(frames), 2)]


def sqlite_threads(root, threads, rows):
    path = root / "sqlite.db"
    setup = sqlite3.connect(path)
    setup.execute("PRAGMA journal_mode=WAL")
    setup.execute("CREATE TABLE records (n INTEGER PRIMARY KEY, frame BLOB NOT NULL)")
    setup.commit()
    setup.close()
    per_thread = len(rows) // threads

    def work(k):
        db = sqlite3.connect(path, timeout=60, isolation_level=None, check_same_thread=False)
        db.execute("PRAGMA synchronous=FULL")
        for row in rows[k * per_thread:(k + 1) * per_thread]:
            db.execute("BEGIN IMMEDIATE")
            db.execute("INSERT INTO records (frame) VALUES (?)", (row,))
            db.execute("COMMIT")
        db.close()

    return run_threads(threads, work)


def tool_calls(root, calls, concurrent):
    with quillmar.Writer(str(root / ("concurrent" if concurrent else "sequential")), RULES) as w:
        request = w.request("user", "run the tools").id
        w.capability("user", "agent", "fetch")

        async def one(k):
            async with w.tool_call("agent", request, "fetch", {"k": k}) as call:
                call.output = f"done {k}"

        async def main():
            start = time.perf_counter()
            if concurrent:
                await asyncio.gather(*(one(k) for k in range(calls)))
            else:
                for k in range(calls):
                    await one(k)
            return time.perf_counter() - start

        return asyncio.run(main())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", default=str(ROOT / "build"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--per-thread", type=int, default=50)
    parser.add_argument("--calls", type=int, default=200)
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    commits = args.threads * args.per_thread
    shared, single, sqlite, together, apart = [], [], [], [], []
    for _ in range(args.rounds):
        root = pathlib.Path(tempfile.mkdtemp(dir=args.dir, prefix="concurrency-bench-"))
        try:
            shared.append(writer_threads(root, args.threads, args.per_thread))
            single.append(writer_one_thread(root, commits))
            sqlite.append(sqlite_threads(root, args.threads, commit_rows(root, commits)))
            together.append(tool_calls(root, args.calls, True))
            apart.append(tool_calls(root, args.calls, False))
        finally:
            shutil.rmtree(root)
    records = 2 * commits
    med = statistics.median
    print(f"load average {os.getloadavg()[0]:.2f}, {args.rounds} rounds, medians; work disk {args.dir}")
    print(f"{args.threads} threads, shared Writer: {records / med(shared):10.0f} records/s")
    print(f"1 thread, Writer:            {records / med(single):10.0f} records/s")
    print(f"{args.threads} threads, SQLite WAL FULL:  {records / med(sqlite):10.0f} records/s (a row per commit)")
    print(f"  shared / one thread: {med(single) / med(shared):.2f}x (target 4x)")
    print(f"  shared / SQLite:     {med(sqlite) / med(shared):.2f}x (target 1x)")
    print(f"{args.calls} awaited tool calls: concurrent {med(together) * 1e3:.1f} ms, "
          f"one after another {med(apart) * 1e3:.1f} ms")
    print(f"  concurrent / sequential: {med(together) / med(apart):.3f} (target at most 0.1)")


if __name__ == "__main__":
    main()
