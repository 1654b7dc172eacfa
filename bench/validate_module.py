#!/usr/bin/env python3
"""`quillmar.validate` and `quillmar validate` on generated receipts, against baselines measured in
the same run.

    python3 bench/validate_module.py [--records N] [--runs N] [--files N] [--file-records N]

1. `quillmar.validate` of a receipt of N records (10,000) against `json.loads` of the same bytes
   (target: at least 10x faster), with `hashlib.sha256` of the bytes beside it (parsing and
   hashing them is the floor of any validation).
2. The same validation with the three built-in profiles requested, against without them (target:
   at most 1.2x).
3. Two threads validating two such receipts at once, against one thread validating both in turn
   (target: at most 0.6x): validation lets go of the interpreter lock while it works.
4. `quillmar validate` over --files receipts (100) of --file-records records (1,000) in one call:
   receipts per second, against `sha256sum` of the same files (reading and hashing them) and a
   Python process that `json.loads` each.
5. Peak memory of `quillmar.validate` (the three profiles requested) of a delivery receipt just under
   the 64 MiB limit, in a process of its own, over what was resident before (the bytes among it),
   less the same figure for a 10-record receipt: at most 3 times the receipt's size.

The receipts come from build/release/bench/tools/make_receipt ($QUILLMAR_MAKE_RECEIPT overrides),
written as a writer writes a log (every subject judged and followed by its Verdict), so each
validates Clean. Two mixes: `evolution`, rounds of a Request and three git-bound Candidates each
evaluated by CI (10,010 records, about 12.9 MB: the receipt of bench/validate_bench.cc), measured
for 1 to 4; and `delivery`, a Request, a required Requirement, a Candidate with two artifacts, an
extended Evaluation citing them and a Selection (10,000 records, about 15.7 MB), for which the core
and delivery profiles hold, measured for 1 and 2. They are made into a temporary directory and
removed afterwards. Times are the CPU times of the calling thread (the work runs on it), except
for the threads, where wall time is what counts; medians over --runs interleaved repetitions.
"""

import argparse
import concurrent.futures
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


def make_receipt(maker, mix, records, path, first=1):
    subprocess.run([maker, mix, str(records), str(path), str(first)], check=True)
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
        print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs; {args.runs} interleaved runs, medians")
        receipts = {}
        for mix in ("evolution", "delivery"):
            data = make_receipt(maker, mix, args.records, tmp / f"{mix}.json")
            report = quillmar.validate(data, require_profile=PROFILES)
            met = {p["id"]: p["met"] for p in report.profiles}
            if not report.is_clean or (mix == "delivery" and not (met[PROFILES[0]] and met[PROFILES[2]])):
                sys.exit(f"the generated {mix} receipt does not validate as it must: {report!r} {met}")
            receipts[mix] = data

            # 1 and 2.
            t = interleaved(args.runs, [
                ("validate", cpu, lambda: quillmar.validate(data)),
                ("validate+profiles", cpu, lambda: quillmar.validate(data, require_profile=PROFILES)),
                ("json.loads", cpu, lambda: json.loads(data)),
                ("sha256", cpu, lambda: hashlib.sha256(data).digest()),
            ])
            mb = len(data) / 1e6
            print(f"{mix} receipt: {report.record_count} records, {len(data):,} bytes")
            for name in t:
                print(f"  {name:<18} {t[name] * 1e3:8.1f} ms CPU  ({mb / t[name]:6.0f} MB/s)")
            speedup = t["json.loads"] / t["validate"]
            print(f"  json.loads / validate: {speedup:.2f}x faster ({verdict(speedup, 10.0, False)})")
            print(f"  validate / sha256: {t['validate'] / t['sha256']:.2f}x the hashing floor")
            profiles = t["validate+profiles"] / t["validate"]
            print(f"  with the three profiles / without: {profiles:.3f} ({verdict(profiles, 1.2, True)})")

        a = receipts["evolution"]
        b = make_receipt(maker, "evolution", args.records, tmp / "evolution-b.json", 1_000_000)

        # 3.
        def one_thread():
            quillmar.validate(a)
            quillmar.validate(b)

        # Two long-lived workers, as a program validating many receipts would keep them: each
        # thread's reader keeps its buffers from one receipt to the next, as the main thread does.
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=2)
        barrier = threading.Barrier(2)

        def warm(data):
            barrier.wait()  # both workers take one task each
            quillmar.validate(data)

        list(pool.map(warm, (a, b)))

        def two_threads():
            for done in [pool.submit(quillmar.validate, d) for d in (a, b)]:
                done.result()

        t = interleaved(args.runs, [("one thread, both in turn", wall, one_thread),
                                    ("two threads, one each", wall, two_threads)])
        for name in t:
            print(f"  {name:<26} {t[name] * 1e3:8.1f} ms wall")
        # How many cores the two threads kept busy at once: process CPU time over wall time. Near 2
        # when both validate at the same time; near 1 if one waited for the other's lock.
        busy = []
        for _ in range(3):
            c0, w0 = time.process_time(), time.perf_counter()
            two_threads()
            busy.append((time.process_time() - c0) / (time.perf_counter() - w0))
        print(f"  two threads: process CPU / wall = {statistics.median(busy):.2f} cores busy at once")
        pool.shutdown()
        ratio = t["two threads, one each"] / t["one thread, both in turn"]
        print(f"two threads (evolution receipts) / one thread: {ratio:.3f} ({verdict(ratio, 0.6, True)}; "
              f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs)")

        # 4.
        files = []
        for k in range(args.files):
            files.append(tmp / f"r{k:03}.json")
            make_receipt(maker, "evolution", args.file_records, files[-1], 2_000_000 + k * args.file_records)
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
        for f in files:
            f.unlink()

        # 5.
        memory(maker, tmp)


PEAK_CHILD = """
import sys, quillmar
def kib(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])
data = open(sys.argv[1], "rb").read()
before = kib("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from what is resident now
report = quillmar.validate(data, require_profile=sys.argv[2:])
print(kib("VmHWM") - before, report.status)
"""


def peak_kib(path):
    out = subprocess.run([sys.executable, "-c", PEAK_CHILD, str(path), *PROFILES], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"the measuring child failed: {out.stderr[-500:]}")
    kib, status = out.stdout.split()
    if status != "clean":
        sys.exit(f"{path} does not validate clean")
    return int(kib)


def memory(maker, tmp):
    small = tmp / "small.json"
    large = tmp / "large.json"
    make_receipt(maker, "delivery", 10, small)
    make_receipt(maker, "delivery", 42_650, large)  # 4,265 deliveries: 67,096,919 bytes
    size_mib = large.stat().st_size / 2**20
    fixed = min(peak_kib(small) for _ in range(3)) / 1024
    peak = min(peak_kib(large) for _ in range(3)) / 1024
    ratio = (peak - fixed) / size_mib
    print(f"memory: {size_mib:.2f} MiB receipt; peak over resident before {peak:.1f} MiB, fixed {fixed:.1f} MiB; "
          f"(peak - fixed) / size = {ratio:.2f} ({verdict(ratio, 3.0, True)})")


if __name__ == "__main__":
    main()
