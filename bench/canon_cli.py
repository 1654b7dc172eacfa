#!/usr/bin/env python3
"""`quillmar canon` on a large generated document, against Python's json module on the same file.

    python3 bench/canon_cli.py [QUILLMAR] [--mb N] [--runs N]

QUILLMAR is the binary to measure; without it, $QUILLMAR_CLI, then build/bench/cli/quillmar, then
build/release/cli/quillmar, then `quillmar` on PATH.

The document is a list of record-like objects as a log holds them: byte arrays (digests, payloads,
signatures) as arrays of small integers, ASCII keys in no particular order, strings, booleans,
null and safe integers, written with Python's default separators. It is generated into a temporary
directory and removed afterwards. Both programs read the file and write the canonical text to a
file; the outputs must be byte-identical. The two programs run in turn, --runs times each; times
are the medians and the best of those runs, wall and CPU (user + system) apart, with quillmar's
peak resident memory; the ratio judged is the baseline's median wall time over quillmar's.
"""

import argparse
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TARGET = 10.0  # quillmar must be at least this many times faster

BASELINE = (
    "import json, sys\n"
    "with open(sys.argv[1], encoding='utf-8') as f:\n"
    "    value = json.load(f)\n"
    "out = json.dumps(value, sort_keys=True, separators=(',', ':'), ensure_ascii=False)\n"
    "sys.stdout.buffer.write(out.encode('utf-8'))\n"
)

KINDS = ["Request", "Action", "Response", "Result", "Candidate", "Evaluation", "Selection", "Plan"]
ROLES = ["User", "Provider", "System", "Executor", "Verifier"]
EVIDENCE = ["Deterministic", "Verified", "Reported", "Inferred", "Assumed"]
REF_TYPES = ["Cause", "Use", "Require", "Replace"]
WORDS = "retry index fetch cache plan step patch test deploy review token budget window shard".split()


def default_quillmar():
    """$QUILLMAR_CLI, else this checkout's release builds, else `quillmar` on PATH."""
    if os.environ.get("QUILLMAR_CLI"):
        return shutil.which(os.environ["QUILLMAR_CLI"]) or os.environ["QUILLMAR_CLI"]
    repo = Path(__file__).resolve().parent.parent
    for build in ("bench", "release"):
        built = repo / "build" / build / "cli" / "quillmar"
        if built.is_file():
            return str(built)
    return shutil.which("quillmar") or "quillmar"


def generate(path, target_bytes, seed=20240611):
    """Writes record-like objects until the file holds about `target_bytes`."""
    rng = random.Random(seed)

    def digest():
        return [rng.randrange(256) for _ in range(32)]

    def text():
        return " ".join(rng.choice(WORDS) for _ in range(rng.randrange(1, 12)))

    import json  # the generator only; the baseline runs in its own process

    written = 0
    with open(path, "w", encoding="ascii") as f:
        f.write("[")
        first = True
        while written < target_bytes:
            signed = rng.random() < 0.5
            author = {
                "type": rng.choice(ROLES),
                "id": "agent:" + rng.choice(WORDS) + "-" + str(rng.randrange(100)),
                "signature": {"sig": [rng.randrange(256) for _ in range(64)],
                              "key_id": "%064x" % rng.getrandbits(256)} if signed else None,
            }
            record = {
                "time": rng.randrange(1_600_000_000_000_000, 1_800_000_000_000_000),
                "space": digest(),
                "thread": digest(),
                "kind": rng.choice(KINDS),
                "author": author,
                "schema": digest(),
                "data": [rng.randrange(256) for _ in range(rng.randrange(0, 600))],
                "refs": [{"type": rng.choice(REF_TYPES), "target": digest()} for _ in range(rng.randrange(4))],
                "evidence": rng.choice(EVIDENCE),
                "id": digest(),
                "note": text(),
                "retracted": rng.random() < 0.1,
                "sequence": rng.randrange(-2**53 + 1, 2**53),
            }
            chunk = ("" if first else ", ") + json.dumps(record)
            first = False
            f.write(chunk)
            written += len(chunk)
        f.write("]")


def run_once(argv, out_path):
    """Wall time, CPU time (user + system) and peak resident KiB of one run of argv, stdout to out_path.

    CPU time is shown beside wall time because the cores may be shared: it does not count the
    time a program waits for a core.
    """
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)  # reaped here, not by Popen
        stderr = proc.stderr.read()
        proc.stderr.close()
    if proc.returncode != 0:
        sys.exit(f"canon_cli: {argv[0]} failed ({status}): {stderr.decode(errors='replace')}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def interleaved(runs, commands):
    """Per command (name, argv, out_path): its list of (wall, cpu, peak KiB), the commands in turn."""
    results = {name: [] for name, _, _ in commands}
    for _ in range(runs):
        for name, argv, out_path in commands:
            results[name].append(run_once(argv, out_path))
    return results


def cpu_model():
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("quillmar", nargs="?", default=None, help="the quillmar binary to measure")
    parser.add_argument("--mb", type=float, default=40.0, help="size of the generated document in MB")
    parser.add_argument("--runs", type=int, default=7, help="runs of each program, in turn; the median counts")
    args = parser.parse_args()
    quillmar = args.quillmar or default_quillmar()
    if not os.access(quillmar, os.X_OK):
        sys.exit(f"canon_cli: no quillmar binary at {quillmar} (build it or pass its path)")

    tmp = Path(tempfile.mkdtemp(prefix="quillmar-canon-bench-"))
    try:
        doc = tmp / "doc.json"
        generate(doc, int(args.mb * 1_000_000))
        size = doc.stat().st_size
        ours_out, theirs_out = tmp / "quillmar.out", tmp / "python.out"

        results = interleaved(args.runs, [("quillmar", [quillmar, "canon", str(doc)], ours_out),
                                          ("python", [sys.executable, "-c", BASELINE, str(doc)], theirs_out)])

        if ours_out.read_bytes() != theirs_out.read_bytes():
            sys.exit("canon_cli: outputs differ: quillmar canon and json.dumps disagree on this document")

        def summary(name):
            walls, cpus, peaks = zip(*results[name])
            return statistics.median(walls), min(walls), statistics.median(cpus), min(cpus), max(peaks)

        ours, theirs = summary("quillmar"), summary("python")
        ratio, cpu_ratio, best_ratio = theirs[0] / ours[0], theirs[2] / ours[2], theirs[1] / ours[1]
        print(f"machine:   {os.cpu_count()} cpus, {cpu_model()}, load average {os.getloadavg()[0]:.1f}")
        print(f"quillmar:  {quillmar}")
        print(f"python:    {sys.executable} {platform.python_version()}")
        print(f"document:  {size / 1e6:.1f} MB in, {ours_out.stat().st_size / 1e6:.1f} MB canonical out "
              f"(outputs byte-identical)")
        print(f"{args.runs} runs each, in turn     wall median   wall best   CPU median   CPU best   peak RSS (MB)")
        for name, row in (("quillmar canon", ours), ("python json load+dumps", theirs)):
            print(f"{name:<25} {row[0]:11.3f} {row[1]:11.3f} {row[2]:12.3f} {row[3]:10.3f} {row[4] / 1024:12.1f}")
        walls = sorted(r[0] for r in results["quillmar"])
        print(f"quillmar canon wall times: {', '.join(f'{w:.3f}' for w in walls)}")
        print(f"ratio (python / quillmar): {ratio:.1f}x wall median, {best_ratio:.1f}x wall best, "
              f"{cpu_ratio:.1f}x CPU median   target >= {TARGET:.0f}x (wall median): "
              f"{'met' if ratio >= TARGET else 'MISSED'}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
