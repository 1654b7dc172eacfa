"""The screenshot of the lineage page that the guide "Explore a run" shows: a small run recorded
through a Writer, drawn by `quillmar graph --format html`, opened in headless Chromium through
Selenium (driven as the page's tests drive it, tests/python/page_support.py) and saved as a PNG.
Without Chromium, chromedriver or Selenium the build still succeeds: the PNG is a plain
placeholder and the page says why."""

import pathlib
import struct
import subprocess
import sys
import tempfile
import zlib

import quillmar

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "python"))

OBJECTIVE = "make fetch() retry transient failures"


def record_small_run(directory):
    """A request, a tool call, two candidates (one a derivation of the other), their evaluations,
    a selection and a response; the first candidate is then retracted, which taints its evaluation
    and compromises the candidate derived from it. Returns the receipt's path."""
    rules = quillmar.default_rules({"alice": "user", "agent": "provider", "ci": "provider", "runner": "executor"})
    with quillmar.Writer(str(directory / "log"), rules) as w:
        request = w.request("alice", OBJECTIVE).id
        w.capability("alice", "agent", "pytest")
        with w.tool_call("agent", request, "pytest", {"args": ["-q", "tests/test_fetch.py"]}) as call:
            call.output = "2 failed, 14 passed"
        c1 = w.candidate("agent", "4b825dc642cb6eb9a060e54bf8d69288fbee4904", note="retry three times").id
        c2 = w.candidate("agent", "3a7c2e0c4f0b1d7d6d7c5b9f3ad0f4e2c1b8a9e7", note="retry with backoff",
                         derives_from=[c1]).id
        w.evaluate("ci", c1, "tests", failed=True)
        e2 = w.evaluate("ci", c2, "tests", passed=True).id
        w.select("alice", OBJECTIVE, [c1, c2], choose=[c2], uses_eval=[e2], rationale="its tests pass")
        w.retract("agent", c1, "three quick retries hide an outage instead of riding it out")
        w.response("agent", request, "fetch() now retries with backoff", closes_request=True)
        receipt = directory / "run.receipt.json"
        receipt.write_bytes(w.receipt())
    return receipt


def placeholder_png(width=640, height=120):
    """A light grey image, made without any imaging library."""
    row = b"\x00" + b"\xe8\xe8\xe8" * width
    raw = zlib.compress(row * height)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", raw) + chunk(b"IEND", b"")


def lineage_screenshot():
    """(PNG bytes, None) for a screenshot, or (placeholder PNG bytes, why) when the browser is
    missing. A browser that is there and fails is an error: the build stops."""
    from page_support import browser_unavailable, open_page, start_browser

    why = browser_unavailable()
    if why:
        return placeholder_png(), f"This build had no browser to draw the page in: {why}."
    from reference_pages import cli_path

    with tempfile.TemporaryDirectory(prefix="quillmar-docs-") as tmp:
        tmp = pathlib.Path(tmp)
        receipt = record_small_run(tmp)
        page = tmp / "lineage.html"
        with page.open("wb") as out:
            subprocess.run([cli_path(), "graph", str(receipt), "--format", "html"], stdout=out, check=True,
                           timeout=60)
        driver = start_browser(tmp / "chromium-profile", width=1200, height=720)
        try:
            driver.set_page_load_timeout(60)
            driver.set_script_timeout(60)
            open_page(driver, page)
            png = driver.get_screenshot_as_png()
        finally:
            driver.quit()
    if not png.startswith(b"\x89PNG\r\n\x1a\n"):
        raise RuntimeError("Chromium's screenshot of the lineage page is not a PNG")
    return png, None
