"""Record a small agent run with a quillmar Writer and export its receipt.

The run: a person asks for a change, states what it must satisfy and grants the agent its tools;
an agent proposes source trees (each bound to its files by a manifest and to the artifact it
built) and runs the tests on each through a recorded tool call; an independent evaluator, holding
its own signing key, evaluates them; the person selects one and approves publishing it, which the
agent does through a tool call whose result the executor signs; the agent continues from the
selection; the evaluator retracts an evaluation it finds wrong, which taints what rested on it;
and the agent answers the person, closing the request. Every call is a durable, judged commit.

    python examples/agent_run.py WORKDIR        # writes WORKDIR/log and WORKDIR/receipt.json
"""

from __future__ import annotations

import hashlib
import pathlib
import sys

import quillmar

OBJECTIVE = "make fetch() retry transient network failures"
PROFILES = ["quillmar-core-v1", "quillmar-core-signed-v1", "delivery-receipt-v1"]


def new_key(actor: str) -> tuple[str, str]:
    """A fresh Ed25519 key: its signer key text (for the Writer) and verifier key text (for the rules)."""
    signer = quillmar.generate_key(actor)
    return signer, quillmar.verifier_key(signer)


def write_tree(root: pathlib.Path, files: dict[str, str]) -> str:
    """Writes a source tree the agent proposes; returns its directory."""
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return str(root)


def built_artifact(tree: str) -> str:
    """The artifact an agent's build would produce from a tree, named by the SHA-256 of its bytes."""
    digest = hashlib.sha256()
    for path in sorted(pathlib.Path(tree).rglob("*")):
        if path.is_file():
            digest.update(path.read_bytes())
    return f"sha256-bytes:{digest.hexdigest()}:fetch.whl"


def fake_git_tree(tree: str) -> str:
    """Stands in for `git write-tree`: the run records whatever tree id its git reports."""
    return hashlib.sha1(built_artifact(tree).encode()).hexdigest()


def show(label: str, commit: quillmar.Commit) -> str:
    verdict = "accepted" if commit.accepted else f"REJECTED ({commit.reason})"
    print(f"  {label:<46} {commit.id[:12]}  {verdict}")
    return commit.id


def show_call(label: str, call: quillmar.ToolCall) -> None:
    """A tool call: its action and its result, two commits."""
    assert call.action is not None and call.result is not None
    verdict = "accepted" if call.action.accepted and call.result.accepted else "REJECTED"
    print(f"  {label:<46} {call.action.id[:12]} -> {call.result.id[:12]}  {verdict}")


def fake_pytest(tree: str) -> str:
    """Stands in for running the test suite on a tree: what the tool printed."""
    tests = sum(1 for path in pathlib.Path(tree).rglob("test_*.py"))
    return f"{tests + 1} passed"


def record_run(workdir: pathlib.Path) -> bytes:
    keys = {actor: new_key(actor) for actor in ("alice", "agent", "evaluator", "runner")}
    rules = quillmar.default_rules(
        {"alice": "user", "agent": "provider", "evaluator": "provider", "runner": "executor"},
        signed=True,
        author_keys={actor: [public] for actor, (_, public) in keys.items()},
    )
    with quillmar.Writer(str(workdir / "log"), rules, {actor: signer for actor, (signer, _) in keys.items()}) as w:
        print(f"log: {workdir / 'log'} (actors alice: user, agent and evaluator: providers, runner: the executor "
              "of tool calls, all signing)")
        return record_steps(w, workdir)


def record_steps(w: quillmar.Writer, workdir: pathlib.Path) -> bytes:
    request = show("alice asks for the change", w.request("alice", OBJECTIVE))
    retries = show("alice: requirement 'retries'", w.requirement(
        "alice", request, "retries", "a failed fetch is retried up to 3 times with backoff"))
    regress = show("alice: requirement 'no-regressions'", w.requirement(
        "alice", request, "no-regressions", "the existing test suite still passes"))
    show("alice lets the agent run the tests", w.capability("alice", "agent", "run_tests"))
    show("alice lets the agent publish, once approved", w.capability("alice", "agent", "publish", mode="Ask"))

    def run_tests(label: str, tree: str) -> None:
        # The Action is recorded before the tool runs and its Result after; the runner, the one
        # executor of the rules, records the result.
        params = {"tree": pathlib.Path(tree).name, "command": "pytest -q"}
        with w.tool_call("agent", request, "run_tests", params) as call:
            call.output = fake_pytest(tree)
        show_call(f"tool call: run the tests on {label}", call)

    def evaluate(candidate: str, artifact: str, requirement: str) -> quillmar.Commit:
        # An attested evaluation: signed with the evaluator's pinned key, bound to the procedure it
        # ran and the artifact it judged.
        return w.evaluate("evaluator", candidate, "tests", passed=True, evaluator="ci-runner",
                          evaluator_version="2.1", procedure_hash=hashlib.sha256(b"pytest -q").hexdigest(),
                          input_hash=artifact.split(":")[1], basis="recomputed", requirements=[requirement],
                          artifacts=[artifact], attested=True)

    tree1 = write_tree(workdir / "src-v1", {"fetch.py": "def fetch(url):\n    return get(url)\n"})
    art1 = built_artifact(tree1)
    c1 = show("agent proposes candidate 1 (manifest-bound)", w.candidate(
        "agent", fake_git_tree(tree1), manifest=tree1, artifacts=[art1], note="retry loop"))
    run_tests("candidate 1", tree1)
    e1 = show("evaluator: candidate 1 passes 'retries'", evaluate(c1, art1, retries))
    s1 = show("alice selects candidate 1 early", w.select(
        "alice", OBJECTIVE, [c1], choose=[c1], uses_eval=[e1], rationale="retries work"))

    tree2 = write_tree(workdir / "src-v2", {"fetch.py": "def fetch(url, tries=3):\n    ...\n",
                                            "tests/test_fetch.py": "def test_retry():\n    ...\n"})
    art2 = built_artifact(tree2)
    c2 = show("agent derives candidate 2 from candidate 1", w.candidate(
        "agent", fake_git_tree(tree2), derives_from=[c1], manifest=tree2, artifacts=[art2]))
    run_tests("candidate 2", tree2)
    e2 = show("evaluator: candidate 2 passes 'retries'", evaluate(c2, art2, retries))
    e3 = show("evaluator: candidate 2 passes 'no-regressions'", evaluate(c2, art2, regress))
    s2 = show("alice selects candidate 2", w.select(
        "alice", OBJECTIVE, [c1, c2], choose=[c2], uses_eval=[e2, e3], rationale="both requirements pass"))

    # Publishing leaves the system: alice approves this very upload before it happens, and the
    # result is an external receipt signed by the runner's pinned key.
    upload = {"artifact": art2, "index": "https://packages.example/simple"}
    show("alice approves publishing candidate 2's wheel", w.approval(
        "alice", action={"author": "agent", "request": request, "action_class": "publish", "params": upload,
                         "exec_mode": "External"}))
    with w.tool_call("agent", request, "publish", upload, exec_mode="External") as call:
        call.output = f"uploaded {art2.rsplit(':', 1)[1]}"
    show_call("tool call: publish it (external, signed)", call)

    tree3 = write_tree(workdir / "src-v3", {"fetch.py": "def fetch(url, tries=3, backoff=0.5):\n    ...\n"})
    show("agent continues from the selection", w.candidate(
        "agent", fake_git_tree(tree3), continues=s2, parent=c2, manifest=tree3, note="tunable backoff"))

    show("agent tries to retract the evaluator's record", w.retract("agent", e1, "I disagree"))
    show("evaluator retracts its stale evaluation", w.retract("evaluator", e1, "ran against a stale cache"))
    show("agent answers alice and closes the request", w.response(
        "agent", request, "fetch() retries now: candidate 2 is selected and published", closes_request=True))

    print(f"{len(w)} records (subjects and their verdicts), head {w.head[:12]}")
    names = {c1: "candidate 1", c2: "candidate 2"}
    for entry in w.frontier()["frontier"]:
        print(f"frontier: {names.get(entry['node']['id'], 'candidate 3')} ({entry['reason']})")
    print(f"selection 1 now: {_standing_text(w.standing(s1)['node'])}; "
          f"selection 2: {_standing_text(w.standing(s2)['node'])}")
    return w.receipt(PROFILES)


def _standing_text(node: dict[str, object]) -> str:
    marks = [name for name in ("retracted", "tainted") if node[name]]
    return ", ".join([str(node["standing"]), *marks])


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    workdir = pathlib.Path(argv[1])
    receipt = record_run(workdir)
    (workdir / "receipt.json").write_bytes(receipt)
    print(f"receipt: {workdir / 'receipt.json'} ({len(receipt)} bytes, declares {', '.join(PROFILES)})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
