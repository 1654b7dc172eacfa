#!/usr/bin/env python3
"""`quillmar.validate` and `quillmar validate` on generated receipts, against baselines measured in
the same run.

    python3 bench/validate_module.py [--records N] [--runs N] [--files N] [--file-records N]

1. `quillmar.validate` of a receipt of N records (10,000) against `json.loads` of the same bytes
   (target: at least 5x faster, aim 10x), with `hashlib.sha256` of the bytes beside it (parsing and
   hashing them is the floor of any validation).
2. The same validation with the three built-in profiles requested, against without them (target:
   at most 1.2x).
3. Two threads validating two such receipts at once, against one thread validating both in turn
   (target: at most 0.6x): validation lets go of the interpreter lock while it works.
4. `quillmar validate` over --files receipts (100) of --file-records records (1,000) in one call:
   receipts per second, against `sha256sum` of the same files (reading and hashing them) and a
   Python process that `json.loads` each.

The receipts come from build/release/bench/tools/make_receipt ($QUILLMAR_MAKE_RECEIPT overrides):
deliveries (a Request, a required Requirement, a Candidate with two artifacts, an extended Evaluation
of it by another actor, a Selection choosing it; each subject followed by its Verdict) written as a
writer writes them, so each validates Clean and the core and delivery profiles hold. They are made
into a temporary directory and removed afterwards. Times are CPU times of this process (the work
runs on the calling thread) except for the threads, where wall time is what counts; medians over
--runs interleaved repetitions.
"""

import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import quillmar

REPO = Path(__file__).resolve().parent.parent
PROFILES = ["quillmar-core-v1", "quillmar-core-signed-v1", "delivery-receipt-v1"]


def find_maker():
    explicit = os.environ.get("QUILLMAR_MAKE_RECEIPT")
    if explicit:
        return explicit
    for build in ("release", "bench"):
        built = REPO / "build" / build / "bench" / "tools" / "make_receipt"
        if built.is_file():
            return str(built)
    sys.exit("make_receipt not found: build the target make_receipt (cmake -DQUILLMAR_BUILD_BENCH=ON) "
             "or set QUILLMAR_MAKE_RECEIPT")


def find_cli():
    explicit = os.environ.get("QUILLMAR_CLI")
    if explicit:
        return explicit
    beside = Path(sys.executable).parent / "quillmar"
    if beside.exists():
        return str(beside)
    return shutil.which("quillmar") or str(REPO / "build" / "release" / "cli" / "quillmar")


def make_receipt(maker, records, path, first=1):
    subprocess.run([maker, str(records), str(path), str(first)], check=True)
    return path.read_bytes()


def cpu(fn):
    t0 = time.thread_time()
    fn()
    return time.thread_time() - t0


def wall(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def interleaved(runs, subjects):
    """Median seconds of each (name, timer, fn), the subjects taking turns in every repetition."""
    times = {name: [] for name, _, _ in subjects}
    for _ in range(runs):
        for name, timer, fn in subjects:
            times[name].append(timer(fn))
    return {name: statistics.median(t) for name, t in times.items()}


def verdict(ratio, target, at_most):
    met = ratio <= target if at_most else ratio >= target
    return f"target {'<=' if at_most else '>='} {target}: {'met' if met else 'MISSED'}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--records", type=int, default=10_000)
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--files", type=int, default=100)
    ap.add_argument("--file-records", type=int, default=1_000)
    args = ap.parse_args()
    maker, cli = find_maker(), find_cli()

    with tempfile.TemporaryDirectory(prefix="quillmar-validate-bench-") as tmp:
        tmp = Path(tmp)
        a = make_receipt(maker, args.records, tmp / "a.json", 1)
        b = make_receipt(maker, args.records, tmp / "b.json", 1_000_000)
        for data in (a, b):
            report = quillmar.validate(data, require_profile=PROFILES)
            met = {p["id"]: p["met"] for p in report.profiles}
            if not report.is_clean or not met["quillmar-core-v1"] or not met["delivery-receipt-v1"]:
                sys.exit(f"the generated receipt does not validate as it must: {report!r} {met}")
        print(f"receipt: {report.record_count} records, {len(a):,} bytes ({len(a) / 2**20:.1f} MiB); "
              f"{args.runs} interleaved runs, medians")

        # 1 and 2.
        t = interleaved(args.runs, [
            ("validate", cpu, lambda: quillmar.validate(a)),
            ("validate+profiles", cpu, lambda: quillmar.validate(a, require_profile=PROFILES)),
            ("json.loads", cpu, lambda: json.loads(a)),
            ("sha256", cpu, lambda: hashlib.sha256(a).digest()),
        ])
        mb = len(a) / 1e6
        for name in t:
            print(f"  {name:<18} {t[name] * 1e3:8.1f} ms CPU  ({mb / t[name]:6.0f} MB/s)")
        speedup = t["json.loads"] / t["validate"]
        print(f"json.loads / validate: {speedup:.2f}x faster ({verdict(speedup, 5.0, False)}; aim 10)")
        print(f"validate / sha256: {t['validate'] / t['sha256']:.2f}x the hashing floor")
        profiles = t["validate+profiles"] / t["validate"]
        print(f"with the three profiles / without: {profiles:.3f} ({verdict(profiles, 1.2, True)})")

        # 3.
        def one_thread():
            quillmar.validate(a)
            quillmar.validate(b)

        def two_threads():
            threads = [threading.Thread(target=quillmar.validate, args=(d,)) for d in (a, b)]
            for th in threads:
                th.start()
            for th in threads:
                th.join()

        t = interleaved(args.runs, [("one thread, both in turn", wall, one_thread),
                                    ("two threads, one each", wall, two_threads)])
        for name in t:
            print(f"  {name:<26} {t[name] * 1e3:8.1f} ms wall")
        ratio = t["two threads, one each"] / t["one thread, both in turn"]
        print(f"two threads / one thread: {ratio:.3f} ({verdict(ratio, 0.6, True)}; "
              f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs)")

        # 4.
        files = []
        for k in range(args.files):
            files.append(tmp / f"r{k:03}.json")
            make_receipt(maker, args.file_records, files[-1], 2_000_000 + k * args.file_records)
        total = sum(f.stat().st_size for f in files)
        loads = "import json, sys\nfor p in sys.argv[1:]:\n    json.loads(open(p, 'rb').read())\n"

        def child_cpu(command):
            def run():
                before = os.times()
                done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                after = os.times()
                if done.returncode != 0:
                    sys.exit(f"{command[0]} failed ({done.returncode}): {done.stderr.decode()[:500]}")
                return (after.children_user - before.children_user) + (after.children_system - before.children_system)
            return run

        runs = {"quillmar validate": child_cpu([cli, "validate", *map(str, files)]),
                "sha256sum": child_cpu(["sha256sum", *map(str, files)]),
                "python json.loads": child_cpu([sys.executable, "-c", loads, *map(str, files)])}
        times = {name: [] for name in runs}
        for _ in range(max(3, args.runs // 3)):
            for name, run in runs.items():
                times[name].append(run())
        t = {name: statistics.median(v) for name, v in times.items()}
        print(f"{args.files} receipts of {args.file_records} records ({total / args.files / 1e6:.2f} MB each), "
              "one call each, CPU of the child:")
        for name in t:
            print(f"  {name:<18} {t[name]:7.3f} s  {args.files / t[name]:8.0f} receipts/s")
        print(f"quillmar validate / sha256sum: {t['quillmar validate'] / t['sha256sum']:.2f}x; "
              f"python json.loads / quillmar validate: {t['python json.loads'] / t['quillmar validate']:.2f}x")


if __name__ == "__main__":
    main()
