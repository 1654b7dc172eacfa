"""`quillmar graph --format html`: the lineage page. Its content is checked from the HTML text (every
subject record, the report); its behaviour in headless Chromium driven through Selenium (fit on
open, click for details, search, wheel zoom, drag pan, a hostile payload, 2,000 records). The
browser checks skip, saying why, on a machine without Chromium, its driver or Selenium."""

import gc
import html
import json
import pathlib
import re
import time

import pytest

import quillmar
from cli_tool import requires_cli, run
from page_support import browser_unavailable, open_page, record_run, start_browser, subject_ids

pytestmark = [requires_cli, pytest.mark.cli]

CORPUS = pathlib.Path(__file__).resolve().parent.parent / "data" / "conformance" / "receipts"

RUN_RECORDS = 160
RECORD_ID = re.compile(r'data-record-id="([0-9a-f]{64})"')


def draw(out_dir, source, *args, name="lineage.html"):
    out = run("graph", source, *args, "--format", "html")
    assert out.returncode == 0, out.stderr
    assert out.stderr == b""
    path = out_dir / name
    path.write_bytes(out.stdout)
    return path


@pytest.fixture(scope="module")
def run_dir(tmp_path_factory):
    """A recorded agent run: its log directory, rules file and receipt."""
    d = tmp_path_factory.mktemp("run")
    writer, rules = record_run(d / "log", RUN_RECORDS)
    (d / "run.receipt.json").write_bytes(writer.receipt())
    (d / "rules.json").write_text(rules)
    del writer
    gc.collect()  # the log's lock goes with the writer
    return d


@pytest.fixture(scope="module")
def run_receipt(run_dir):
    return run_dir / "run.receipt.json"


# ---- the page as text ----

@pytest.mark.parametrize("source", [
    "run",                                                  # rejected records, retractions, signatures
    "tainted__run_retractions.receipt.json",                # run records (actions, approvals, usages, ...)
    "run__verdict_accept_with_reason.receipt.json",         # a log that does not verify
    "clean__evolution.receipt.json",
    "problem__profile_twice.receipt.json",                  # validation stopped before replay
    "problem__spec_version_8180da.receipt.json",
])
def test_every_subject_record_and_the_report(source, run_receipt, tmp_path):
    path = run_receipt if source == "run" else CORPUS / source
    receipt = path.read_bytes()
    page = draw(tmp_path, path).read_text()
    assert RECORD_ID.findall(page) == subject_ids(receipt), "every subject, once, in log order; no Verdict"
    report = quillmar.validate(receipt)
    assert f'<span class="status">{report.status.upper()}</span>' in page
    assert report.head_hash in page and report.rules_hash in page
    if report.reason:
        assert f"<dt>reject reason</dt><dd class=\"why\">{report.reason}" in page
    if report.problem:
        escaped = html.escape(report.problem, quote=True).replace("&#x27;", "&#39;")
        assert f"<dt>problem</dt><dd class=\"why\">{escaped}</dd>" in page
    # Counted on the records drawn (a report that stopped before replay counts none).
    records = len(quillmar.read(receipt).records)
    assert f"<dt>records</dt><dd>{records}: {len(subject_ids(receipt))} subjects" in page


def test_a_log_directory_draws_as_its_receipt(run_dir, tmp_path):
    from_dir = draw(tmp_path, run_dir / "log", "--rules", run_dir / "rules.json", name="dir.html").read_text()
    from_receipt = draw(tmp_path, run_dir / "run.receipt.json", name="receipt.html").read_text()
    assert from_dir.replace(str(run_dir / "log"), "SOURCE") == from_receipt.replace(str(run_dir / "run.receipt.json"), "SOURCE")


@pytest.mark.parametrize("data, status, message", [
    (b"{", 2, "quillmar: not a parseable receipt: "),
    (b'{"records": []}', 2, "quillmar: not a parseable receipt: "),
])
def test_what_cannot_be_drawn(tmp_path, data, status, message):
    path = tmp_path / "bad.json"
    path.write_bytes(data)
    out = run("graph", path, "--format", "html")
    assert out.returncode == status
    assert out.stdout == b""
    assert out.stderr.decode().startswith(message)


# ---- the page in a browser ----

@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    why = browser_unavailable()
    if why:
        pytest.skip(why)
    driver = start_browser(tmp_path_factory.mktemp("chromium-profile"))
    driver.set_script_timeout(120)
    driver.set_page_load_timeout(120)
    yield driver
    driver.quit()


VIEW = """
const m = /translate\\(([-0-9.e]+) ([-0-9.e]+)\\) scale\\(([-0-9.e]+)\\)/.exec(
    document.getElementById('viewport').getAttribute('transform'));
return {x: +m[1], y: +m[2], s: +m[3]};
"""

# Every node's box on screen, and whether the labels shown stay in their boxes (measured in the
# node's own units) and no two boxes overlap. Labels are hidden when the drawing is too small to read
# (Chromium's measures of text drawn that small are not to be trusted either).
GEOMETRY = """
const nodes = Array.from(document.querySelectorAll('#viewport .node'));
const boxes = nodes.map(n => n.querySelector('rect').getBoundingClientRect());
const w = +nodes[0].querySelector('rect').getAttribute('width'), h = +nodes[0].querySelector('rect').getAttribute('height');
let outside = [], shown = 0;
nodes.forEach((n, i) => n.querySelectorAll('text').forEach(t => {
  if (getComputedStyle(t).visibility === 'hidden' || !t.textContent) return;
  shown++;
  const b = t.getBBox();
  if (b.x < 0 || b.y < 0 || b.x + b.width > w || b.y + b.height > h) outside.push([i, t.textContent, b.x, b.width]);
}));
const order = boxes.map((b, i) => i).sort((a, b) => boxes[a].left - boxes[b].left);
let overlaps = 0;
for (let k = 0; k < order.length; k++) {
  const a = boxes[order[k]];
  for (let j = k + 1; j < order.length && boxes[order[j]].left < a.right - 0.01; j++) {
    const b = boxes[order[j]];
    if (b.top < a.bottom - 0.01 && a.top < b.bottom - 0.01) overlaps++;
  }
}
const svg = document.getElementById('graph').getBoundingClientRect();
const all = document.getElementById('viewport').getBoundingClientRect();
return {outside: outside.slice(0, 5), outsideCount: outside.length, shown: shown, overlaps: overlaps, count: nodes.length,
        svg: [svg.left, svg.top, svg.width, svg.height], drawing: [all.left, all.top, all.width, all.height]};
"""

# Whether edges lie beneath nodes: the edge group comes first, and at the centre of every node in
# view the topmost element belongs to that node.
BENEATH = """
const edges = document.querySelector('#viewport .edges'), nodes = document.querySelector('#viewport .nodes');
const first = edges.compareDocumentPosition(nodes) & Node.DOCUMENT_POSITION_FOLLOWING;
const svg = document.getElementById('graph').getBoundingClientRect();
let checked = 0, covered = 0;
document.querySelectorAll('#viewport .node').forEach(n => {
  const r = n.querySelector('rect').getBoundingClientRect();
  const x = r.left + r.width / 2, y = r.top + r.height / 2;
  if (x < svg.left || y < svg.top || x > svg.right || y > svg.bottom) return;
  checked++;
  const top = document.elementFromPoint(x, y);
  if (!top || top.closest('.node') !== n) covered++;
});
return {edgesFirst: !!first, checked: checked, covered: covered};
"""


def view(driver):
    return driver.execute_script(VIEW)


def node(driver, record_id):
    from selenium.webdriver.common.by import By
    return driver.find_element(By.CSS_SELECTOR, f'[data-record-id="{record_id}"]')


def details(driver):
    from selenium.webdriver.common.by import By
    return driver.find_element(By.ID, "details")


def shoot(driver, path):
    driver.save_screenshot(str(path))
    assert path.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


def assert_fits(geometry, slack=2):
    sx, sy, sw, sh = geometry["svg"]
    dx, dy, dw, dh = geometry["drawing"]
    assert dx >= sx - slack and dy >= sy - slack, geometry
    assert dx + dw <= sx + sw + slack and dy + dh <= sy + sh + slack, geometry
    assert dw >= 0.9 * sw or dh >= 0.9 * sh, ("the drawing does not fill the window", geometry)


def test_opens_fitted_with_labels_in_boxes_and_edges_beneath(browser, run_receipt, tmp_path):
    page = draw(tmp_path, run_receipt)
    open_page(browser, page)
    geometry = browser.execute_script(GEOMETRY)
    assert geometry["count"] == len(subject_ids(run_receipt.read_bytes()))
    assert_fits(geometry)
    assert geometry["overlaps"] == 0
    assert geometry["outsideCount"] == 0, geometry["outside"]
    # At full size every label is shown, and stays in its box.
    from selenium.webdriver.common.by import By
    while view(browser)["s"] < 1:
        browser.find_element(By.ID, "zoom-in").click()
    browser.execute_async_script("requestAnimationFrame(arguments[0])")
    full = browser.execute_script(GEOMETRY)
    assert full["shown"] == 3 * full["count"]
    assert full["outsideCount"] == 0, full["outside"]
    browser.find_element(By.ID, "fit").click()
    beneath = browser.execute_script(BENEATH)
    assert beneath["edgesFirst"] and beneath["checked"] == geometry["count"] and beneath["covered"] == 0, beneath
    assert browser.execute_script("return document.scripts.length") == 2
    shoot(browser, tmp_path / "run-fitted.png")


def record_cases(receipt):
    """The records whose details are checked: one of each state the panel words differently."""
    records = quillmar.read(receipt).records
    verdict_of = {}
    for before, after in zip(records, records[1:]):
        if after.kind == "Verdict":
            verdict_of[before.id] = json.loads(after.payload_json)
    report = quillmar.validate(receipt)
    signed = next(r for r in records if r.kind == "Candidate" and r.signed and r.id not in report.retracted)
    rejected = next(r for r in records if verdict_of.get(r.id, {}).get("result") == "Reject")
    retracted = next(r for r in records if r.id in report.retracted)
    unsigned = next(r for r in records if r.kind == "Request" and not r.signed)
    return [
        ("a signed candidate", signed, ["accepted", "verified, key "]),
        ("a rejected signed request", rejected, [f"rejected: {verdict_of[rejected.id]['reason']}", "signature not verified"]),
        ("a retracted selection", retracted, ["retracted"]),
        ("an unsigned request", unsigned, ["accepted", "unsigned"]),
    ]


def test_click_opens_the_details_of_a_record(browser, run_receipt, tmp_path):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    page = draw(tmp_path, run_receipt)
    open_page(browser, page)
    assert not details(browser).is_displayed()
    for what, record, words in record_cases(run_receipt.read_bytes()):
        ActionChains(browser).move_to_element(node(browser, record.id)).click().perform()
        panel = details(browser)
        assert panel.is_displayed(), what
        text = panel.text
        for expected in [record.id, record.kind, f"{record.author_id} ({record.author_type})", str(record.time),
                         record.evidence] + words:
            assert expected in text, (what, expected, text)
        shown = panel.find_element(By.CSS_SELECTOR, "pre.payload").get_attribute("textContent")
        assert json.loads(shown) == json.loads(record.payload_json), what
        strings = re.findall(r'"((?:[^"\\]|\\.)*)"', record.payload_json)
        assert all(s in shown for s in strings), (what, "a string of the payload is not shown whole")
        assert "selected" in node(browser, record.id).get_attribute("class")
    shoot(browser, tmp_path / "details.png")


def test_search_by_id_prefix_and_by_text(browser, run_receipt, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    page = draw(tmp_path, run_receipt)
    open_page(browser, page)
    records = [r for r in quillmar.read(run_receipt.read_bytes()).records if r.kind != "Verdict"]
    some = records[len(records) // 2]
    cases = [
        (some.id[:6], {r.id for r in records if r.id.startswith(some.id[:6])}),
        (some.id[:6].upper(), {r.id for r in records if r.id.startswith(some.id[:6])}),
        ("flaky", {r.id for r in records if "flaky" in r.payload_json}),
        ("attempt 2 of round 3", {r.id for r in records if "attempt 2 of round 3" in r.payload_json}),
        ("no record says this", set()),
    ]
    assert all(expected for _, expected in cases[:4])
    box = browser.find_element(By.CSS_SELECTOR, "input[type=search]")
    for query, expected in cases:
        box.clear()
        box.send_keys(query)
        matched = {e.get_attribute("data-record-id") for e in browser.find_elements(By.CSS_SELECTOR, '[data-match="true"]')}
        assert matched == expected, query
        unmatched = browser.find_elements(By.CSS_SELECTOR, '[data-record-id][data-match="false"]')
        assert len(unmatched) == len(records) - len(expected), query
    # Enter goes to a match and opens it.
    box.clear()
    box.send_keys("flaky" + Keys.ENTER)
    assert details(browser).is_displayed()
    assert "the tests it rested on were flaky" in details(browser).text
    shoot(browser, tmp_path / "search.png")
    box.send_keys(Keys.CONTROL + "a", Keys.BACKSPACE)
    assert browser.find_elements(By.CSS_SELECTOR, "[data-match]") == []


def test_wheel_zooms_about_the_pointer_and_drag_pans(browser, run_receipt, tmp_path):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
    from selenium.webdriver.common.by import By
    page = draw(tmp_path, run_receipt)
    open_page(browser, page)
    svg = browser.find_element(By.ID, "graph")
    fitted = view(browser)
    size = svg.size
    # The wheel's point: 100 px right of the drawing's centre.
    px, py = size["width"] / 2 + 100, size["height"] / 2

    def under_pointer(v):
        return ((px - v["x"]) / v["s"], (py - v["y"]) / v["s"])

    steps = [(-300, "in"), (-300, "in"), (500, "out")]
    before = fitted
    for delta, direction in steps:
        ActionChains(browser).scroll_from_origin(ScrollOrigin.from_element(svg, 100, 0), 0, delta).perform()
        browser.execute_async_script("requestAnimationFrame(arguments[0])")
        after = view(browser)
        assert (after["s"] > before["s"]) == (direction == "in"), (delta, before, after)
        assert after["s"] != before["s"]
        # Within a screen pixel (the pointer's position is rounded to whole pixels).
        moved = [abs(a - b) * after["s"] for a, b in zip(under_pointer(after), under_pointer(before))]
        assert max(moved) <= 1.0, ("the point under the wheel moved", moved)
        before = after

    # Dragging, even from a record, pans by the pointer's way and opens nothing.
    start = view(browser)
    ActionChains(browser).move_to_element(svg).click_and_hold().move_by_offset(60, 20).move_by_offset(90, 70) \
        .release().perform()
    browser.execute_async_script("requestAnimationFrame(arguments[0])")
    panned = view(browser)
    assert panned["s"] == start["s"]
    assert (panned["x"] - start["x"], panned["y"] - start["y"]) == pytest.approx((150, 90), abs=1.0)
    assert not details(browser).is_displayed()
    shoot(browser, tmp_path / "zoomed.png")

    browser.find_element(By.ID, "fit").click()
    assert view(browser) == pytest.approx(fitted)


def test_a_hostile_payload_stays_text(browser, tmp_path):
    hostile = ("</script><script>window.pwned = 1</script><img src=x onerror=\"window.pwned = 2\">"
               "<!-- \u2028 & </SCRIPT >")
    rules = quillmar.default_rules({"user": "user", "agent": "provider"})
    writer = quillmar.Writer(str(tmp_path / "log"), rules)
    request = writer.request("user", hostile).id
    writer.candidate("agent", "4b825dc642cb6eb9a060e54bf8d69288fbee4904", note=hostile)
    receipt = tmp_path / "hostile.json"
    receipt.write_bytes(writer.receipt())
    page = draw(tmp_path, receipt)
    open_page(browser, page)
    assert browser.execute_script("return window.pwned") is None
    assert browser.execute_script("return [document.scripts.length, document.images.length]") == [2, 0]
    label = node(browser, request).get_attribute("textContent")
    assert "</script><script>" in label, "the text is shown as text"
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    ActionChains(browser).move_to_element(node(browser, request)).click().perform()
    shown = details(browser).find_element(By.CSS_SELECTOR, "pre.payload").get_attribute("textContent")
    assert json.loads(shown)["objective"] == hostile
    assert browser.execute_script("return window.pwned") is None


@pytest.mark.slow
def test_two_thousand_records_open_fitted_and_readable(browser, tmp_path):
    writer, _ = record_run(tmp_path / "log", 2000)
    receipt = tmp_path / "run-2000.json"
    receipt.write_bytes(writer.receipt())
    subjects = subject_ids(receipt.read_bytes())
    assert len(quillmar.read(receipt.read_bytes()).records) >= 2000
    page = draw(tmp_path, receipt)
    started = time.monotonic()
    opened_ms = open_page(browser, page)
    # A sanity bound only, far above what it takes (see bench/lineage_page.py for the figure).
    assert time.monotonic() - started < 60, opened_ms
    shoot(browser, tmp_path / "run-2000-fitted.png")
    geometry = browser.execute_script(GEOMETRY)
    assert geometry["count"] == len(subjects)
    assert_fits(geometry)
    assert geometry["overlaps"] == 0
    assert geometry["shown"] == 0, "labels shown too small to read"
    # Zoomed in on one record (search, Enter): readable, and still nothing overlaps.
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    target = subjects[len(subjects) // 2]
    browser.find_element(By.CSS_SELECTOR, "input[type=search]").send_keys(target[:10] + Keys.ENTER)
    browser.execute_async_script("requestAnimationFrame(arguments[0])")
    assert view(browser)["s"] >= 1
    size = browser.execute_script(
        "return getComputedStyle(document.querySelector('#viewport .node .says')).fontSize")
    assert float(size.rstrip("px")) * view(browser)["s"] >= 11, "text too small to read when zoomed in"
    assert browser.execute_script("return document.getElementById('graph').classList.contains('far')") is False
    zoomed = browser.execute_script(GEOMETRY)
    assert zoomed["overlaps"] == 0
    assert zoomed["shown"] > 0 and zoomed["outsideCount"] == 0, zoomed["outside"]
    assert target in details(browser).text
    shoot(browser, tmp_path / "run-2000-zoomed.png")


def test_a_log_that_does_not_verify_shows_where_replay_stopped(browser, tmp_path):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    receipt = CORPUS / "run__verdict_accept_with_reason.receipt.json"
    report = quillmar.validate(receipt.read_bytes())
    assert report.status == "invalid" and report.checked_records < report.record_count
    open_page(browser, draw(tmp_path, receipt))
    stopped = browser.find_elements(By.CSS_SELECTOR, ".node.stopped")
    assert len(stopped) == 1
    # The subject replay stopped at (or whose Verdict it stopped at): the record at that position.
    records = quillmar.read(receipt.read_bytes()).records
    at = records[report.checked_records]
    assert stopped[0].get_attribute("data-record-id") == (at.id if at.kind != "Verdict" else records[report.checked_records - 1].id)
    ActionChains(browser).move_to_element(stopped[0]).click().perform()
    text = details(browser).text
    assert f"replay stopped here: {report.reason}" in text
    assert "(as the log records it: the log does not verify)" in text
    assert "verified" not in text.replace("not verified", "")
    shoot(browser, tmp_path / "invalid.png")


# ---- the run view ----


def test_the_run_view_lists_each_request_with_its_calls_results_and_rejections(tmp_path):
    rules = quillmar.default_rules({"alice": "user", "agent": "provider", "runner": "executor"})
    with quillmar.Writer(str(tmp_path / "log"), rules) as w:
        first = w.request("alice", "look around").id
        idle = w.request("alice", "nothing happens here").id
        w.capability("alice", "agent", "ls")
        w.capability("alice", "agent", "model:m1")
        w.capability("alice", "agent", "rm", mode="Deny")
        ls = w.action("agent", first, "ls", {"path": "/"}).id
        w.result("runner", ls, "Success", json.dumps({"output": "a b", "duration_ms": 12.5}))
        model = w.action("agent", first, "model:m1", {}).id
        w.result("runner", model, "Success", json.dumps({"duration_ms": 250, "input_tokens": 40, "output_tokens": 7}))
        rm = w.action("agent", first, "rm", {"path": "/"}).id  # denied
        w.response("agent", first, "two files", closes_request=True)
        (tmp_path / "run.receipt.json").write_bytes(w.receipt())
    page = draw(tmp_path, tmp_path / "run.receipt.json").read_text()
    view = page[page.index('<details class="runs"'):page.index("</details>", page.index('<details class="runs"'))]
    assert "runs: 2 requests" in view
    sections = re.findall(r'<section class="run" data-run-id="([0-9a-f]{64})">', view)
    assert sections == [first, idle]
    rows = re.findall(r'<tr data-run-id="([0-9a-f]{64})"( class="rejected")?>(.*?)</tr>', view)
    cells = {row_id: (bool(rejected), re.findall(r"<td>(.*?)</td>", body)) for row_id, rejected, body in rows}
    assert [row_id for row_id, _, _ in rows][:3] == [ls, model, rm]
    assert cells[ls][1][1:] == ["tool call ls", "agent", "accepted", "Success", "12.5 ms", ""]
    assert cells[model][1][1:] == ["model call m1", "agent", "accepted", "Success", "250 ms", "40 / 7"]
    assert cells[rm][0] and cells[rm][1][3] == "rejected: CapabilityDenied"
    assert not cells[ls][0]
    assert "response, closing" in view and "no run records" in view
