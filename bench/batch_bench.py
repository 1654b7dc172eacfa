"""Batches of commits against single commits and against SQLite, on one disk, in one run.

On the work disk (the directory given, `build/` by default), in interleaved rounds:

- one commit: `Writer.candidate` outside a batch (four flushes), timed one by one;
- a batch: `with w.batch():` around 100 `Writer.candidate` calls (one flush for the batch);
- SQLite (the standard library's module), in WAL mode with `synchronous=FULL`, inserting the same
  bytes 100 rows to a transaction: a record a row (each frame the batch wrote to `records.log`,
  so a batch's 200 records are two transactions); and, for comparison, a commit a row (a row
  holding a commit's two frames, its subject and its Verdict);
- the flush floor of a single commit: four appends of its sizes to one file, each followed by
  fsync (`writer_bench.flush_floor`);
- the flush floor of a batch: the batch's bytes in one append and fsync; and, for comparison, an
  intent's bytes and then the batch's appended to one file, each followed by fsync (what a batch
  whose intent had its own flush would wait for).

Elapsed time (a commit's cost is mostly waiting for the disk), medians over the rounds. Targets:
a batch of 100 commits costs at most 3x one commit; the records a batch makes durable per second
(a commit is two records, its subject and its Verdict) are at least those SQLite makes durable
inserting them a record a row, 100 rows a transaction.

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


def frames(log_dir):
    """The frames of `records.log`: the bytes of each record as written."""
    data = pathlib.Path(log_dir, "records.log").read_bytes()
    out, at = [], 0
    while at < len(data):
        (n,) = struct.unpack(">I", data[at:at + 4])
        out.append(data[at:at + 4 + n])
        at += 4 + n
    return out


def singles(w, count):
    """Seconds per single commit, one median over `count` commits."""
    times = []
    for _ in range(count):
        t0 = time.perf_counter()
        w.candidate("agent", TREE)
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def batch(w, size, cpu):
    t0, c0 = time.perf_counter(), time.process_time()
    with w.batch():
        for _ in range(size):
            w.candidate("agent", TREE)
    cpu.append(time.process_time() - c0)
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
        batch(w, args.batch, [])  # warms up, and gives the bytes SQLite inserts
        records = frames(root / "log")[-2 * args.batch:]
        pairs = [records[i] + records[i + 1] for i in range(0, len(records), 2)]
        pair_sizes = sorted({len(p) for p in pairs})
        by_record = open_sqlite(str(root / "records.db"))
        by_commit = open_sqlite(str(root / "commits.db"))
        batch_bytes = sum(len(p) for p in pairs)
        single_t, batch_t, batch_cpu, record_rows_t, commit_rows_t, floor_t, two_t, one_t = ([] for _ in range(8))
        for r in range(args.rounds):
            # Alternating which goes first, so that none always follows another's flushes.
            order = [0, 1, 2, 3, 4, 5] if r % 2 == 0 else [5, 4, 3, 2, 1, 0]
            for which in order:
                if which == 0:
                    single_t.append(singles(w, args.singles))
                elif which == 1:
                    batch_t.append(batch(w, args.batch, batch_cpu))
                elif which == 2:
                    # The batch's records, a record a row: two transactions of 100 rows.
                    for k in range(0, len(records), args.batch):
                        record_rows_t.append(sqlite_transaction(by_record, records[k:k + args.batch]))
                    commit_rows_t.append(sqlite_transaction(by_commit, pairs))
                elif which == 3:
                    floor_t.append(flush_floor(root, 1))
                elif which == 4:
                    two_t.append(flush_floor(root, 1, [144, batch_bytes]))
                else:
                    one_t.append(flush_floor(root, 1, [batch_bytes]))
        assert by_record.execute("SELECT COUNT(*) FROM records").fetchone()[0] == 2 * args.rounds * args.batch
        assert by_commit.execute("SELECT COUNT(*) FROM records").fetchone()[0] == args.rounds * args.batch
        by_record.close()
        by_commit.close()
        w.close()

        one, many, record_rows, commit_rows, floor, two, single_flush = (
            statistics.median(t) for t in (single_t, batch_t, record_rows_t, commit_rows_t, floor_t, two_t, one_t))
        n = args.batch
        print(f"disk: {args.dir}; {args.rounds} rounds; batches of {n}; a commit's two frames: "
              f"{pair_sizes[0]}..{pair_sizes[-1]} bytes; load average {os.getloadavg()[0]:.1f}")
        print(f"{'what':80} {'median':>10} {'records/s':>10}")
        rows = [
            ("one commit (Writer.candidate, four flushes): 2 records", one, 2),
            (f"a batch of {n} commits (Writer.batch, one flush): {2 * n} records", many, 2 * n),
            (f"SQLite WAL, synchronous=FULL: {n} records a transaction, a record a row", record_rows, n),
            (f"SQLite the same: {n} commits a transaction, a row holding a commit's 2 records", commit_rows, 2 * n),
            ("flush floor of one commit: four append+fsync", floor, 2),
            (f"the batch's bytes in one append+fsync (a batch's flush floor)", single_flush, 2 * n),
            (f"an intent's bytes and then the batch's, each appended+fsync", two, 2 * n),
        ]
        for name, t, count in rows:
            print(f"{name:80} {t * 1e3:8.2f} ms {count / t:10.0f}")
        print(f"a batch's CPU time: {statistics.median(batch_cpu) * 1e3:.2f} ms")
        print(f"batch of {n} / one commit: {many / one:.2f} (target at most 3)")
        print(f"records durably committed per second, batch / SQLite a record a row: "
              f"{(2 * n / many) / (n / record_rows):.2f} (target at least 1)")
        print(f"the same against SQLite a commit a row: {(2 * n / many) / (2 * n / commit_rows):.2f}")
        print(f"one commit / its flush floor: {one / floor:.2f}; a batch / its flush floor: {many / single_flush:.2f}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
