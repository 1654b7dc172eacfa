"""The conformance corpus (tests/data/conformance/receipts) and how its expected reports compare,
for the tests that validate and query its receipts from Python and from the command line."""

import json
import pathlib

CORPUS = pathlib.Path(__file__).resolve().parent.parent / "data" / "conformance" / "receipts"
NAMES = sorted(p.name[: -len(".receipt.json")] for p in CORPUS.glob("*.receipt.json"))
WITH_QUERIES = sorted(p.name[: -len(".queries.json")] for p in CORPUS.glob("*.queries.json"))

UNPARSEABLE = "unparseable receipt: "
PROBLEM_LINE = "problem:         " + UNPARSEABLE

# The members of an expected report that are the report's own, in the order the corpus writes them.
REPORT_MEMBERS = ["status", "reason", "problem", "spec_version", "record_count", "checked_records", "last_time",
                  "head_hash", "rules_hash", "retracted", "tainted", "standing", "profiles"]


def receipt_bytes(name):
    return (CORPUS / f"{name}.receipt.json").read_bytes()


def expected(name):
    return json.loads((CORPUS / f"{name}.expected.json").read_bytes())


def queries(name):
    return json.loads((CORPUS / f"{name}.queries.json").read_bytes())


def same_problem(want, got):
    """Problems compare exactly, except that after "unparseable receipt: " the words are the JSON
    reader's own."""
    if isinstance(want, str) and want.startswith(UNPARSEABLE):
        return isinstance(got, str) and got.startswith(UNPARSEABLE)
    return want == got


def text_lines(text):
    """The lines of a text rendering, an unparseable-receipt problem line cut after its prefix."""
    return [PROBLEM_LINE + "..." if line.startswith(PROBLEM_LINE) else line for line in text.split("\n")]


def differences(want, got):
    """The members of `got` (a dict of report members) that differ from the expected report."""
    wrong = {}
    for member in REPORT_MEMBERS:
        if member == "problem":
            if not same_problem(want[member], got[member]):
                wrong[member] = (got[member], want[member])
        elif got[member] != want[member]:
            wrong[member] = (got[member], want[member])
    return wrong
