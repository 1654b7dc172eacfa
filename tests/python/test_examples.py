"""The examples run as `make demo` runs them, and say what happened."""

import json
import pathlib
import subprocess
import sys

import pytest

from writer_support import verdicts_by_subject

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


def run(script, *args):
    return subprocess.run([sys.executable, str(EXAMPLES / script), *map(str, args)], capture_output=True, text=True,
                          timeout=120)


@pytest.fixture(scope="module")
def agent_run(tmp_path_factory):
    workdir = tmp_path_factory.mktemp("demo")
    result = run("agent_run.py", workdir)
    assert result.returncode == 0, result.stderr
    return workdir, result.stdout


def test_agent_run_records_one_rejection_among_accepted_steps(agent_run):
    workdir, out = agent_run
    lines = [line for line in out.splitlines() if line.startswith("  ")]
    assert len(lines) == 13
    assert [line for line in lines if "REJECTED" in line] == [
        next(line for line in lines if "agent tries to retract" in line)]
    assert "selection 1 now: unsound, tainted; selection 2: sound" in out


def test_agent_run_receipt_declares_the_three_profiles_and_matches_its_log(agent_run):
    workdir, _ = agent_run
    receipt = json.loads((workdir / "receipt.json").read_bytes())
    assert [p["id"] for p in receipt["profiles"]] == ["quillmar-core-v1", "quillmar-core-signed-v1",
                                                      "delivery-receipt-v1"]
    verdicts = verdicts_by_subject(receipt)
    assert sum(1 for accepted, _ in verdicts.values() if not accepted) == 1
    assert all(r["author"]["signature"] is not None for r in receipt["records"]
               if r["kind"] in ("Candidate", "Evaluation", "Selection", "Retraction", "Requirement"))


def test_check_receipt_reports_every_profile_conformant(agent_run):
    workdir, _ = agent_run
    result = run("check_receipt.py", workdir / "receipt.json")
    assert result.returncode == 0, result.stderr
    assert "status tainted" in result.stdout
    for profile in ("quillmar-core-v1", "quillmar-core-signed-v1", "delivery-receipt-v1"):
        assert f"profile {profile}: Conformant" in result.stdout
