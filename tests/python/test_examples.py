"""The examples run as `make demo` runs them, and say what happened."""

import hashlib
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
    assert len(lines) == 20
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


def test_agent_run_records_its_tool_calls_an_approval_and_the_final_response(agent_run):
    workdir, out = agent_run
    calls = [line for line in out.splitlines() if line.startswith("  tool call: ")]
    assert len(calls) == 3 and all(line.endswith("accepted") and " -> " in line for line in calls)
    receipt = json.loads((workdir / "receipt.json").read_bytes())
    verdicts = verdicts_by_subject(receipt)
    subjects = [r for r in receipt["records"] if r["kind"] != "Verdict"]
    kinds = [r["kind"] for r in subjects if verdicts[bytes(r["id"]).hex()][0]]
    assert [kinds.count(k) for k in ("Capability", "Approval", "Action", "Result", "Response")] == [2, 1, 3, 3, 1]
    # Each result answers the action just before it; the published one is an external receipt,
    # signed by the runner; the response closes the request last.
    actions = [r for r in subjects if r["kind"] == "Action"]
    for action, result in zip(actions, [r for r in subjects if r["kind"] == "Result"]):
        assert json.loads(bytes(result["data"]))["action_id"] == action["id"]
        assert result["author"]["id"] == "runner"
    publish = [r for r in subjects if r["kind"] == "Result"][-1]
    external = list(hashlib.sha256(b"quillmar.result.external_receipt.v1").digest())
    assert publish["schema"] == external and publish["author"]["signature"] is not None
    assert subjects[-1]["kind"] == "Response" and json.loads(bytes(subjects[-1]["data"]))["closes_request"] is True


def _needs(tmp_path, *modules):
    """Skips unless the frameworks are installed and the Writer has a shared mode."""
    import importlib.util

    import quillmar

    for module in modules:
        if importlib.util.find_spec(module.split(".")[0]) is None:
            pytest.skip(f"{module} is not installed")
    try:
        quillmar.Writer(str(tmp_path / "probe"), quillmar.default_rules({"a": "user"}), shared=True).close()
    except TypeError:
        pytest.skip("this Writer has no shared mode")


def test_otel_example_records_a_pydantic_ai_run_without_content(tmp_path):
    _needs(tmp_path, "opentelemetry", "pydantic_ai")
    result = run("otel_agent.py", tmp_path)
    assert result.returncode == 0, result.stderr
    assert "status clean" in result.stdout
    rejected = [line.split() for line in result.stdout.splitlines() if "REJECTED" in line]
    assert rejected == [["Action", "by", "travel", "book_hotel", "REJECTED", "(CapabilityDenied)"]]
    log = (tmp_path / "log" / "records.log").read_bytes()
    assert b"Oslo" not in log and b"H-1234" not in log  # content capture off: digests only


def test_openai_agents_example_records_an_approved_run(tmp_path):
    _needs(tmp_path, "agents")
    result = run("openai_agents_run.py", tmp_path)
    assert result.returncode == 0, result.stderr
    assert "status clean" in result.stdout and "REJECTED" not in result.stdout
    kinds = [line.split()[0] for line in result.stdout.splitlines() if line.startswith("  ") and "approves" not in line]
    assert kinds.count("Approval") == 1 and kinds.index("Approval") + 1 == kinds.index("Action", kinds.index("Approval"))
    assert kinds[0] == "Request" and kinds[-1] == "Response"
