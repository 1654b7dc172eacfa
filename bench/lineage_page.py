"""The lineage page of a long agent run in headless Chromium: how long `quillmar graph --format html`
takes, how long the page takes from navigation to its first drawn frame (script run, drawing fitted),
and how long one wheel-zoom step takes to draw. Each against a baseline measured in the same run:
the same page without its script (the browser parsing and drawing the same SVG, nothing fitted),
and an idle frame.

    PATH=.venv/bin:$PATH .venv/bin/python bench/lineage_page.py [--records 2000] [--runs 7]

Needs Chromium, chromedriver and selenium (as the page's tests do); says so and stops without them.
"""

import argparse
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))

from page_support import browser_unavailable, open_page, record_run, start_browser  # noqa: E402

ZOOM_STEP = """
const done = arguments[arguments.length - 1];
const svg = document.getElementById('graph');
const r = svg.getBoundingClientRect();
const t0 = performance.now();
svg.dispatchEvent(new WheelEvent('wheel', {deltaY: arguments[0], clientX: r.left + r.width / 2,
                                           clientY: r.top + r.height / 2, bubbles: true, cancelable: true}));
requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
"""

IDLE_FRAME = """
const done = arguments[arguments.length - 1];
const t0 = performance.now();
requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--records", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    why = browser_unavailable()
    if why:
        print(f"skipped: {why}")
        return
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        writer, _ = record_run(tmp / "log", args.records)
        receipt = tmp / "run.json"
        receipt.write_bytes(writer.receipt())
        records = len(writer.records)
        del writer

        draw_times = []
        for _ in range(args.runs):
            started = time.perf_counter()
            out = subprocess.run(["quillmar", "graph", str(receipt), "--format", "html"], capture_output=True, check=True)
            draw_times.append(time.perf_counter() - started)
        page = tmp / "page.html"
        page.write_bytes(out.stdout)
        static = tmp / "static.html"
        static.write_bytes(re.sub(rb"<script>.*?</script>", b"", out.stdout, flags=re.S))
        subjects = out.stdout.count(b"data-record-id=")

        driver = start_browser(tmp / "profile")
        try:
            driver.set_script_timeout(120)
            opened, baseline = [], []
            for _ in range(args.runs):  # interleaved, so that the host's load falls on both alike
                opened.append(open_page(driver, page))
                baseline.append(open_page(driver, static))
            open_page(driver, page)
            zooms, idles = [], []
            for k in range(12):
                zooms.append(driver.execute_async_script(ZOOM_STEP, -120 if k % 2 == 0 else 120))
                idles.append(driver.execute_async_script(IDLE_FRAME))
        finally:
            driver.quit()

    med = statistics.median
    print(f"{records} records ({subjects} subjects), page {len(out.stdout):,} bytes; medians of {args.runs} runs")
    print(f"| | time | baseline | ratio |")
    print(f"|---|---:|---:|---:|")
    print(f"| `quillmar graph --format html` | {med(draw_times) * 1000:.0f} ms | | |")
    print(f"| open: navigation to first frame, fitted | {med(opened):.0f} ms | {med(baseline):.0f} ms without the script "
          f"| {med(opened) / med(baseline):.2f} |")
    print(f"| one wheel-zoom step drawn | {med(zooms):.1f} ms | {med(idles):.1f} ms idle frame pair "
          f"| {med(zooms) / med(idles):.2f} |")


if __name__ == "__main__":
    main()
