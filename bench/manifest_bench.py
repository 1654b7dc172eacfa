#!/usr/bin/env python3
"""Manifest hashing against its floor: reading the files plus SHA-256 of their bytes.

Generates a tree of a few thousand files totalling more than 1 GB under /tmp, warms the page
cache, and times (best of N, one thread each):

  quillmar manifest DIR
  cat over the same files to /dev/null                       (reading alone)
  sha256sum over the same files                              (a common tool doing the same job)

The floor is the cat time plus the total size divided by the SHA-256 speed that
`openssl speed -evp sha256` reports for 16 KB blocks. The tree is deleted afterwards.

usage: bench/manifest_bench.py [--cli PATH] [--files N] [--repeat N]
"""

import argparse
import os
import pathlib
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time

# File sizes cycle through these (bytes): small files stress the walk, large ones the hashing.
SIZES = [4 << 10, 16 << 10, 64 << 10, 256 << 10, 1 << 20, 1 << 20]
FILES_PER_DIR = 100


def generate(root, count):
    total = 0
    chunk = os.urandom(1 << 20)
    for i in range(count):
        directory = root / f"d{i // FILES_PER_DIR:03d}" / f"s{(i // 10) % 10}"
        directory.mkdir(parents=True, exist_ok=True)
        size = SIZES[i % len(SIZES)]
        with open(directory / f"f{i:05d}.bin", "wb") as f:
            # Different bytes per file: rotate the random block by the file number.
            offset = (i * 4099) % len(chunk)
            data = (chunk[offset:] + chunk[:offset]) * (size // len(chunk) + 1)
            f.write(data[:size])
        total += size
    return total


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def best_of(repeat, argv, **kwargs):
    """Best wall time and best CPU time (user + system, the command and its children).
    On a shared machine the CPU time is the steadier of the two: it does not count the time the
    command waited for a core."""
    best_wall = best_cpu = None
    for _ in range(repeat):
        cpu_before = children_cpu()
        start = time.perf_counter()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kwargs)
        wall = time.perf_counter() - start
        cpu = children_cpu() - cpu_before
        best_wall = wall if best_wall is None else min(best_wall, wall)
        best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
    return best_wall, best_cpu


def openssl_sha256_speed():
    """Bytes per second for 16 KB blocks, as `openssl speed -evp sha256` reports it."""
    out = subprocess.run(
        ["openssl", "speed", "-evp", "sha256", "-bytes", "16384", "-seconds", "3"],
        check=True, capture_output=True, text=True,
    ).stdout
    for line in out.splitlines():
        m = re.match(r"^sha256\s+([0-9.]+)k\s*$", line.strip())
        if m:
            return float(m.group(1)) * 1000
    sys.exit("cannot read the SHA-256 speed from openssl:\n" + out)


def default_cli():
    """$QUILLMAR_CLI, else this checkout's release build, else `quillmar` on PATH."""
    if os.environ.get("QUILLMAR_CLI"):
        return os.environ["QUILLMAR_CLI"]
    built = pathlib.Path(__file__).resolve().parent.parent / "build" / "release" / "cli" / "quillmar"
    return str(built) if built.is_file() else "quillmar"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", default=default_cli())
    parser.add_argument("--files", type=int, default=3000)
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()
    cli = shutil.which(args.cli) or args.cli
    if not os.access(cli, os.X_OK):
        sys.exit(f"no quillmar command at {cli} (build it, or pass --cli)")

    root = pathlib.Path(tempfile.mkdtemp(prefix="quillmar-manifest-bench-", dir="/tmp"))
    try:
        total = generate(root, args.files)
        files = sorted(str(p) for p in root.rglob("*") if p.is_file())
        file_list = "\0".join(files).encode()

        def over_files(tool):
            # xargs keeps the number of processes small; the tools read every file once.
            return ["xargs", "-0", *tool]

        # Warm the page cache, and check the command succeeds before timing it.
        subprocess.run(over_files(["cat"]), input=file_list, check=True, stdout=subprocess.DEVNULL)
        manifest = subprocess.run([cli, "manifest", str(root)], check=True, capture_output=True, text=True)
        assert re.fullmatch(r"[0-9a-f]{64}\n", manifest.stdout), manifest.stdout

        t_quillmar = best_of(args.repeat, [cli, "manifest", str(root)])
        t_cat = best_of(args.repeat, over_files(["cat"]), input=file_list)
        t_sha256sum = best_of(args.repeat, over_files(["sha256sum"]), input=file_list)
        speed = openssl_sha256_speed()
        t_hash = total / speed
        # The floor in each measure: reading (as cat does it) plus hashing at openssl's speed.
        floor = (t_cat[0] + t_hash, t_cat[1] + t_hash)

        gb = total / 1e9
        print(f"tree: {len(files)} files, {gb:.2f} GB, warm page cache, best of {args.repeat}")
        print(f"openssl speed -evp sha256, 16 KB blocks: {speed / 1e9:.3f} GB/s -> hashing alone {t_hash:.3f} s")
        print()
        print("| what | wall (s) | wall / floor | CPU (s) | CPU / floor |")
        print("|---|---:|---:|---:|---:|")
        for label, (wall, cpu) in [
            ("floor: cat + size / SHA-256 speed", floor),
            ("cat to /dev/null (reading alone)", t_cat),
            ("`quillmar manifest DIR`", t_quillmar),
            ("`sha256sum` over the same files", t_sha256sum),
        ]:
            print(f"| {label} | {wall:.3f} | {wall / floor[0]:.2f}x | {cpu:.3f} | {cpu / floor[1]:.2f}x |")
        print()
        print(f"quillmar manifest / floor = {t_quillmar[0] / floor[0]:.2f}x wall, "
              f"{t_quillmar[1] / floor[1]:.2f}x CPU (target: within 1.30x); "
              f"{gb / t_quillmar[0]:.2f} GB/s")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
