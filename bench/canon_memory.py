#!/usr/bin/env python3
"""Peak memory of `quillmar canon` against the size of its input, for documents of several shapes.

    python3 bench/canon_memory.py [QUILLMAR] [--mb N]

QUILLMAR is the binary to measure (default as in canon_cli.py). Each document of about N MB
(default 256) is generated into a temporary directory, canonicalised once with the output thrown
away, and the command's peak resident memory (its maximum RSS, as the kernel reports it for the
child) divided by the input's size. The shapes:

  receipt-like   a list of record-like objects, keys in no particular order (as canon_cli.py)
  flat string    one string holding the whole document
  flat strings   an array of short strings
  flat integers  an array of small integers: two structural characters every two bytes, the worst
                 case for a parser's structural index
  wide           one object with millions of short keys in reverse order
  deep           127 objects nested with their keys out of order, the bulk of the text at the bottom

Targets: receipt-like and other typical documents at most 3x the input, no shape above 5x, beside a
fixed overhead (the process's own few megabytes).
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import canon_cli  # noqa: E402  (the shared generator and binary lookup)

TYPICAL_TARGET = 3.0
ANY_TARGET = 5.0


def write_receipt_like(path, size):
    canon_cli.generate(path, size)


def write_flat_string(path, size):
    with open(path, "w") as f:
        f.write('"')
        chunk = "lorem ipsum dolor sit amet \\u00e9 \\n " * 1000
        written = 0
        while written < size:
            f.write(chunk)
            written += len(chunk)
        f.write('"')


def write_flat_strings(path, size):
    with open(path, "w") as f:
        f.write("[")
        item = '"record-%06d",'
        written = 0
        i = 0
        while written < size:
            piece = "".join(item % (i + k) for k in range(1000))
            f.write(piece)
            written += len(piece)
            i += 1000
        f.write('"end"]')


def write_flat_integers(path, size):
    with open(path, "w") as f:
        f.write("[")
        chunk = ",".join(str(i % 10) for i in range(100000)) + ","
        written = 0
        while written < size:
            f.write(chunk)
            written += len(chunk)
        f.write("0]")


def write_wide(path, size):
    count = size // 16
    with open(path, "w") as f:
        f.write("{")
        for start in range(count, 0, -10000):
            f.write(",".join(f'"k{n:09d}":{n % 100}' for n in range(start, max(start - 10000, 0), -1)))
            f.write("," if start > 10000 else "")
        f.write("}")


def write_deep(path, size):
    levels = 127
    with open(path, "w") as f:
        for level in range(levels):
            f.write(f'{{"z{level}":')
        f.write("[")
        item = '"payload text of the deepest member",'
        written = 0
        rnd = random.Random(5)
        while written < size:
            piece = "".join(item for _ in range(1000))
            f.write(piece)
            written += len(piece)
        f.write(f"{rnd.randint(0, 9)}]")
        for level in reversed(range(levels)):
            f.write(f',"a{level}":{level}}}')


SHAPES = [
    ("receipt-like", write_receipt_like, TYPICAL_TARGET),
    ("flat string", write_flat_string, TYPICAL_TARGET),
    ("flat strings", write_flat_strings, TYPICAL_TARGET),
    ("flat integers", write_flat_integers, None),
    ("wide", write_wide, ANY_TARGET),
    ("deep", write_deep, TYPICAL_TARGET),
]


def peak_rss(argv):
    """The child's maximum resident set in bytes, and its exit status."""
    with open(os.devnull, "wb") as devnull:
        proc = subprocess.Popen(argv, stdout=devnull, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        err = proc.stderr.read()
    if proc.returncode != 0:
        sys.exit(f"canon_memory: {argv} failed ({proc.returncode}): {err.decode(errors='replace')[:300]}")
    return usage.ru_maxrss * 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("quillmar", nargs="?", default=None, help="the quillmar binary to measure")
    parser.add_argument("--mb", type=float, default=256.0, help="size of each generated document in MB")
    args = parser.parse_args()
    quillmar = args.quillmar or canon_cli.default_quillmar()
    size = int(args.mb * 1e6)
    baseline = peak_rss([quillmar, "--version"])
    print(f"binary: {quillmar}; the process alone: {baseline / 2**20:.1f} MiB")
    print(f"{'shape':<15} {'input (MiB)':>12} {'peak (MiB)':>11} {'peak / input':>13} {'target':>8}")
    missed = False
    with tempfile.TemporaryDirectory() as tmp:
        for name, write, target in SHAPES:
            path = Path(tmp) / "doc.json"
            write(path, size)
            length = path.stat().st_size
            peak = peak_rss([quillmar, "canon", str(path)])
            ratio = (peak - baseline) / length
            verdict = "-" if target is None else f"{target:.1f}x {'met' if ratio <= target else 'MISSED'}"
            missed |= target is not None and ratio > target
            print(f"{name:<15} {length / 2**20:>12.1f} {peak / 2**20:>11.1f} {ratio:>12.2f}x {verdict:>8}", flush=True)
            path.unlink()
    print("(peak / input counts the process's own memory out)")
    if missed:
        print("a target was missed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
