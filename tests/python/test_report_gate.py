"""Report.ok answers "did it pass?" (clean and every requirement met), and a Report has no truth
value: `if report:` on a tainted, invalid or requirement-failing report must never read as a pass."""

import pytest

import quillmar
from corpus import receipt_bytes

CLEAN = "clean__evolution"  # declares no profile
CLEAN_FALSE_CLAIM = "clean__profile_core_b3_missing"  # declares quillmar-core-v1 and does not meet it
TAINTED = "tainted__run_retractions"
INVALID = "invalid__flip_ApprovalExpired"


def rules_hash_of(name):
    return quillmar.validate(receipt_bytes(name)).rules_hash


# name (or raw bytes), validate() keyword arguments, then what the report must say:
# (status, is_clean, requirements_met, ok)
CASES = [
    ("clean, nothing required", CLEAN, {}, ("clean", True, True, True)),
    ("clean, its profile required and met", CLEAN, {"require_profile": "quillmar-core-v1"}, ("clean", True, True, True)),
    ("clean, rules hash pinned right", CLEAN, {"rules_hash": "pinned"}, ("clean", True, True, True)),
    ("clean, rules hash pinned wrong", CLEAN, {"rules_hash": "0" * 64}, ("clean", True, False, False)),
    ("clean, head pinned wrong", CLEAN, {"head": "f" * 64}, ("clean", True, False, False)),
    ("clean, a profile it does not meet required", CLEAN, {"require_profile": "quillmar-core-signed-v1"},
     ("clean", True, False, False)),
    ("clean, an unknown profile required", CLEAN, {"require_profile": ["x-unknown"]}, ("clean", True, False, False)),
    ("clean, but its own profile claim is false", CLEAN_FALSE_CLAIM, {}, ("clean", True, False, False)),
    ("tainted, nothing required", TAINTED, {}, ("tainted", False, True, False)),
    ("tainted, rules hash pinned right", TAINTED, {"rules_hash": "pinned"}, ("tainted", False, True, False)),
    ("invalid replay", INVALID, {}, ("invalid", False, True, False)),
    ("invalid, a requirement unmet too", INVALID, {"head": "f" * 64}, ("invalid", False, False, False)),
    ("not a receipt", b"{\"forged\": true}", {}, ("invalid", False, True, False)),
]


def report_for(source, kwargs):
    data = source if isinstance(source, bytes) else receipt_bytes(source)
    if kwargs.get("rules_hash") == "pinned":
        kwargs = dict(kwargs, rules_hash=rules_hash_of(source))
    return quillmar.validate(data, **kwargs)


@pytest.mark.parametrize("label,source,kwargs,want", CASES, ids=[c[0] for c in CASES])
def test_ok_is_clean_and_every_requirement_met(label, source, kwargs, want):
    report = report_for(source, kwargs)
    assert (report.status, report.is_clean, report.requirements_met, report.ok) == want
    assert report.ok is (report.is_clean and report.requirements_met)
    assert report.ok is (report.status == "clean" and report.unmet == [])


@pytest.mark.parametrize("label,source,kwargs,want", CASES, ids=[c[0] for c in CASES])
def test_a_report_has_no_truth_value(label, source, kwargs, want):
    report = report_for(source, kwargs)
    for test in (bool, lambda r: not r, lambda r: 1 if r else 0, lambda r: r and True):
        with pytest.raises(TypeError, match=r"report\.ok.*report\.status"):
            test(report)


def test_ok_is_read_only_and_documented():
    report = report_for(CLEAN, {})
    with pytest.raises(AttributeError):
        report.ok = False  # type: ignore[misc]
    assert "requirement" in quillmar.Report.ok.__doc__ and "TypeError" in quillmar.Report.ok.__doc__


# ---- the command line's text opens with the gate's outcome ---------------------------------------

from cli_tool import requires_cli, run  # noqa: E402
from corpus import CORPUS  # noqa: E402


def status_line(args):
    out = run("validate", *args)
    return out.returncode, out.stdout.decode().splitlines()[0], out.stdout.decode()


@requires_cli
@pytest.mark.cli
@pytest.mark.parametrize(
    "name,args,want_status,want_line",
    [
        (CLEAN, [], 0, "status:          CLEAN"),
        (CLEAN, ["--rules-hash", "pinned"], 0, "status:          CLEAN"),
        (CLEAN, ["--rules-hash", "0" * 64], 4, "status:          clean, 1 REQUIREMENT NOT MET"),
        (CLEAN, ["--rules-hash", "0" * 64, "--head", "f" * 64], 4, "status:          clean, 2 REQUIREMENTS NOT MET"),
        (CLEAN_FALSE_CLAIM, [], 4, "status:          clean, 1 REQUIREMENT NOT MET"),
        (TAINTED, [], 1, "status:          TAINTED"),
        (TAINTED, ["--head", "f" * 64], 4, "status:          tainted, 1 REQUIREMENT NOT MET"),
        (INVALID, [], 2, "status:          INVALID"),
        (INVALID, ["--head", "f" * 64], 2, "status:          invalid, 1 REQUIREMENT NOT MET"),
    ],
    ids=["clean", "clean-pin-met", "clean-pin-unmet", "clean-two-unmet", "false-claim", "tainted",
         "tainted-unmet", "invalid", "invalid-unmet"],
)
def test_the_text_report_opens_with_the_gate(name, args, want_status, want_line):
    args = [rules_hash_of(name) if a == "pinned" else a for a in args]
    status, first, text = status_line([CORPUS / f"{name}.receipt.json", *args])
    assert (status, first) == (want_status, want_line)
    # The details follow as before; the unmet requirements end the report.
    assert text.splitlines()[1].startswith("spec version:") or text.splitlines()[1].startswith("reject reason:")
    unmet_count = int(want_line.split(", ")[1].split()[0]) if ", " in want_line else 0
    assert (f"unmet requirements ({unmet_count}):" in text) == (unmet_count > 0)
