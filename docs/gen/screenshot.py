"""The screenshot of the lineage page that the guide "Explore a run" shows: the run the guide
records (its first Python block, run as it stands), drawn by `quillmar graph --format html`,
opened in headless Chromium through Selenium (driven as the page's tests drive it,
tests/python/page_support.py) and saved as a PNG.
Without Chromium, chromedriver or Selenium the build still succeeds: the PNG is a plain
placeholder and the page says why."""

import pathlib
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "python"))

EXPLORE = ROOT / "docs" / "guides" / "explore.md"
RECEIPT = "fetch.receipt.json"


def record_the_guides_run(directory):
    """Runs the first Python block of the guide "Explore a run" in `directory`, so that the
    screenshot is of the run the guide records. Returns the receipt's path."""
    from docs_blocks import blocks

    first = next(b for b in blocks(EXPLORE.read_text()) if b.lang == "python")
    subprocess.run([sys.executable, "-"], input=first.body.encode(), cwd=directory, check=True, timeout=120)
    return directory / RECEIPT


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
        receipt = record_the_guides_run(tmp)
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
