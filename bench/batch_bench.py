"""Batches of commits against single commits and against SQLite, on one disk, in one run.

On the work disk (the directory given, `build/` by default), in interleaved rounds:

- one commit: `Writer.candidate` outside a batch (four flushes), timed one by one;
- a batch: `with w.batch():` around 100 `Writer.candidate` calls (two flushes for the batch);
- SQLite (the standard library's module), in WAL mode with `synchronous=FULL`, inserting the same
  bytes 100 rows to a transaction: one row a commit, holding that commit's two frames (its
  subject and its Verdict, as the batch wrote them to `records.log`);
- the flush floor of a single commit: four appends of its sizes to one file, each followed by
  fsync (`writer_bench.flush_floor`).

Elapsed time (a commit's cost is mostly waiting for the disk), medians over the rounds. Targets:
a batch of 100 costs at most 3x one commit; the records a batch makes durable per second are at
least those SQLite makes durable (a commit is two records, a subject and its Verdict, and a row
of SQLite holds both, so records per second are twice the commits or rows per second on either
side).

    python bench/batch_bench.py [--dir DIR] [--rounds N] [--batch N] [--singles N]
"""

import argparse
import os
import pathlib
import shutil
import sqlite3
import statistics
import struct
import tempfile
import time

import quillmar
from writer_bench import flush_floor

ROOT = pathlib.Path(__file__).resolve().parents[1]
TREE = "4b825dc642cb6eb9a060e54bf8d69288fbee4904"
RULES = quillmar.default_rules({"agent": "provider"})


def commit_pairs(log_dir):
    """The frames of `records.log`, two by two: the bytes of each commit as written."""
    data = pathlib.Path(log_dir, "records.log").read_bytes()
    frames, at = [], 0
    while at < len(data):
        (n,) = struct.unpack(">I", data[at:at + 4])
        frames.append(data[at:at + 4 + n])
        at += 4 + n
    return [frames[i] + frames[i + 1] for i in range(0, len(frames), 2)]


def singles(w, count):
    """Seconds per single commit, one median over `count` commits."""
    times = []
    for _ in range(count):
        t0 = time.perf_counter()
        w.candidate("agent", TREE)
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def batch(w, size):
    t0 = time.perf_counter()
    with w.batch():
        for _ in range(size):
            w.candidate("agent", TREE)
    return time.perf_counter() - t0


def sqlite_transaction(db, rows):
    t0 = time.perf_counter()
    db.execute("BEGIN")
    db.executemany("INSERT INTO records(bytes) VALUES (?)", [(r,) for r in rows])
    db.execute("COMMIT")
    return time.perf_counter() - t0


def open_sqlite(path):
    db = sqlite3.connect(path, isolation_level=None)
    assert db.execute("PRAGMA journal_mode=WAL").fetchone()[0] == "wal"
    db.execute("PRAGMA synchronous=FULL")
    db.execute("CREATE TABLE records(id INTEGER PRIMARY KEY, bytes BLOB NOT NULL)")
    return db


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", default=str(ROOT / "build"))
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--batch", type=int, default=100)
    parser.add_argument("--singles", type=int, default=10, help="single commits timed per round")
    args = parser.parse_args()

    pathlib.Path(args.dir).mkdir(parents=True, exist_ok=True)
    root = pathlib.Path(tempfile.mkdtemp(prefix="batch-bench-", dir=args.dir))
    try:
        w = quillmar.Writer(str(root / "log"), RULES)
        batch(w, args.batch)  # warms up, and gives the bytes SQLite inserts
        pairs = commit_pairs(root / "log")[-args.batch:]
        pair_sizes = sorted({len(p) for p in pairs})
        db = open_sqlite(str(root / "peer.db"))
        single_t, batch_t, sqlite_t, floor_t = [], [], [], []
        for r in range(args.rounds):
            # Alternating which goes first, so that neither always follows the other's flushes.
            order = [0, 1, 2, 3] if r % 2 == 0 else [3, 2, 1, 0]
            for which in order:
                if which == 0:
                    single_t.append(singles(w, args.singles))
                elif which == 1:
                    batch_t.append(batch(w, args.batch))
                elif which == 2:
                    sqlite_t.append(sqlite_transaction(db, pairs))
                else:
                    floor_t.append(flush_floor(root, 1))
        assert db.execute("SELECT COUNT(*) FROM records").fetchone()[0] == args.rounds * args.batch
        db.close()
        w.close()

        one, many, peer, floor = (statistics.median(t) for t in (single_t, batch_t, sqlite_t, floor_t))
        n = args.batch
        print(f"disk: {args.dir}; {args.rounds} rounds; batches of {n}; a commit's two frames: "
              f"{pair_sizes[0]}..{pair_sizes[-1]} bytes; load average {os.getloadavg()[0]:.1f}")
        print(f"{'what':58} {'median':>10} {'commits/s':>10} {'records/s':>10}")
        rows = [
            ("one commit (Writer.candidate, four flushes)", one, 1),
            (f"a batch of {n} commits (Writer.batch, two flushes)", many, n),
            (f"SQLite WAL, synchronous=FULL: {n} rows in a transaction", peer, n),
            ("flush floor of one commit: four append+fsync", floor, 1),
        ]
        for name, t, commits in rows:
            print(f"{name:58} {t * 1e3:8.2f} ms {commits / t:10.0f} {2 * commits / t:10.0f}")
        print(f"batch of {n} / one commit: {many / one:.2f} (target at most 3)")
        print(f"records durably committed per second, batch / SQLite: {peer / many:.2f} (target at least 1)")
        print(f"one commit / its flush floor: {one / floor:.2f}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
