"""Shared pieces of the lineage page's tests and benchmark: agent runs recorded through a `Writer`,
and a headless Chromium driven through Selenium, offline."""

import hashlib
import os
import shutil

import quillmar

# The run's actors: a person asking, an agent proposing (and signing), a CI evaluating.
AUTHORS = {"user": "user", "agent": "provider", "ci": "provider"}
AGENT_SEED = "07" * 32


def record_run(log_dir, records, objective="make the nightly build green"):
    """An agent run of at least `records` records (subjects and Verdicts) in `log_dir`: rounds of a
    request, three candidates (continuing the last round's choice), an evaluation of each and a
    selection choosing one; every seventh round the agent also files a request (rejected: only a
    user may) and retracts its own choice of two rounds before. Returns the writer and its rules."""
    rules = quillmar.default_rules(AUTHORS, admins=["agent"])
    writer = quillmar.Writer(str(log_dir), rules, signers={"agent": AGENT_SEED})
    anchor = None  # (selection, chosen candidate) of the last round
    chosen = []
    n = 0
    while len(writer.records) < records:
        writer.request("user", f"{objective}, round {n}")
        candidates = []
        for k in range(3):
            tree = hashlib.sha1(f"tree {n} {k}".encode()).hexdigest()
            note = f"attempt {k} of round {n}"
            if anchor is None:
                c = writer.candidate("agent", tree, note=note)
            else:
                c = writer.candidate("agent", tree, note=note, continues=anchor[0], parent=anchor[1])
            candidates.append(c.id)
        evaluations = [writer.evaluate("ci", c, "unit tests", passed=(k == 0), failed=(k != 0)).id
                       for k, c in enumerate(candidates)]
        selection = writer.select("agent", f"round {n}", candidates, choose=[candidates[0]],
                                  uses_eval=[evaluations[0]], rationale="the only one whose tests pass")
        if selection.accepted:
            anchor = (selection.id, candidates[0])
            chosen.append(selection.id)
        if n % 7 == 6:
            writer.request("agent", f"the agent asks for round {n + 1} itself")
            if len(chosen) >= 3:
                writer.retract("agent", chosen[-3], "the tests it rested on were flaky")
        n += 1
    return writer, rules


def subject_ids(receipt):
    """The hex ids of a receipt's subject records (every record but the Verdicts), in log order."""
    return [r.id for r in quillmar.read(receipt).records if r.kind != "Verdict"]


# ---- the browser ----

def browser_unavailable():
    """Why the browser checks cannot run here, or None."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "selenium is not installed (`make test` installs it into .venv)"
    if chromium() is None:
        return "Chromium is not installed and `make test` could not install it (apt package `chromium`)"
    if shutil.which("chromedriver") is None:
        return "chromedriver is not installed and `make test` could not install it (apt package `chromium-driver`)"
    return None


def chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        found = shutil.which(name)
        if found:
            return found
    return None


def start_browser(profile_dir, width=1400, height=900):
    """Headless Chromium that can reach nothing but the files it is given: every host name fails to
    resolve and every proxied request goes to a closed port."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = chromium()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
                "--disable-background-networking", "--disable-dev-shm-usage", f"--window-size={width},{height}",
                f"--user-data-dir={profile_dir}", "--host-resolver-rules=MAP * ~NOTFOUND",
                "--proxy-server=http://127.0.0.1:9", "--hide-scrollbars"):
        options.add_argument(arg)
    # The driver is named outright, so that Selenium never looks for one on the network.
    os.environ.setdefault("SE_AVOID_STATS", "true")
    return webdriver.Chrome(options=options, service=Service(executable_path=shutil.which("chromedriver")))


# Resolves once the page's script has run and a frame has been drawn: milliseconds since navigation.
OPENED = "const done = arguments[arguments.length - 1];" \
         "requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now())));"


def open_page(driver, path):
    """Loads the page and returns the time from navigation to its first drawn frame, in ms."""
    driver.get(path.resolve().as_uri())
    return driver.execute_async_script(OPENED)
