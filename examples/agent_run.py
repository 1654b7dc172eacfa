"""Record a small agent run with a quillmar Writer and export its receipt.

The run: a person asks for a change and states what it must satisfy; an agent proposes source
trees (each bound to its files by a manifest and to the artifact it built); an independent
evaluator, holding its own signing key, evaluates them; the person selects one; the agent
continues from the selection; and the evaluator retracts an evaluation it finds wrong, which
taints what rested on it. Every call is a durable, judged commit.

    python examples/agent_run.py WORKDIR        # writes WORKDIR/log and WORKDIR/receipt.json
"""

from __future__ import annotations

import hashlib
import pathlib
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

import quillmar

OBJECTIVE = "make fetch() retry transient network failures"
PROFILES = ["quillmar-core-v1", "quillmar-core-signed-v1", "delivery-receipt-v1"]


def new_key() -> tuple[bytes, str]:
    """A fresh Ed25519 key: its 32-byte seed (for the Writer) and public key in hex (for the rules)."""
    key = Ed25519PrivateKey.generate()
    seed = key.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                             serialization.NoEncryption())
    public = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return seed, public.hex()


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


def record_run(workdir: pathlib.Path) -> bytes:
    keys = {actor: new_key() for actor in ("alice", "agent", "evaluator")}
    rules = quillmar.default_rules(
        {"alice": "user", "agent": "provider", "evaluator": "provider"},
        signed=True,
        author_keys={actor: [public] for actor, (_, public) in keys.items()},
    )
    with quillmar.Writer(str(workdir / "log"), rules, {actor: seed for actor, (seed, _) in keys.items()}) as w:
        print(f"log: {workdir / 'log'} (actors alice: user, agent and evaluator: providers, all signing)")
        return record_steps(w, workdir)


def record_steps(w: quillmar.Writer, workdir: pathlib.Path) -> bytes:
    request = show("alice asks for the change", w.request("alice", OBJECTIVE))
    retries = show("alice: requirement 'retries'", w.requirement(
        "alice", request, "retries", "a failed fetch is retried up to 3 times with backoff"))
    regress = show("alice: requirement 'no-regressions'", w.requirement(
        "alice", request, "no-regressions", "the existing test suite still passes"))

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
    e1 = show("evaluator: candidate 1 passes 'retries'", evaluate(c1, art1, retries))
    s1 = show("alice selects candidate 1 early", w.select(
        "alice", OBJECTIVE, [c1], choose=[c1], uses_eval=[e1], rationale="retries work"))

    tree2 = write_tree(workdir / "src-v2", {"fetch.py": "def fetch(url, tries=3):\n    ...\n",
                                            "tests/test_fetch.py": "def test_retry():\n    ...\n"})
    art2 = built_artifact(tree2)
    c2 = show("agent derives candidate 2 from candidate 1", w.candidate(
        "agent", fake_git_tree(tree2), derives_from=[c1], manifest=tree2, artifacts=[art2]))
    e2 = show("evaluator: candidate 2 passes 'retries'", evaluate(c2, art2, retries))
    e3 = show("evaluator: candidate 2 passes 'no-regressions'", evaluate(c2, art2, regress))
    s2 = show("alice selects candidate 2", w.select(
        "alice", OBJECTIVE, [c1, c2], choose=[c2], uses_eval=[e2, e3], rationale="both requirements pass"))

    tree3 = write_tree(workdir / "src-v3", {"fetch.py": "def fetch(url, tries=3, backoff=0.5):\n    ...\n"})
    show("agent continues from the selection", w.candidate(
        "agent", fake_git_tree(tree3), continues=s2, parent=c2, manifest=tree3, note="tunable backoff"))

    show("agent tries to retract the evaluator's record", w.retract("agent", e1, "I disagree"))
    show("evaluator retracts its stale evaluation", w.retract("evaluator", e1, "ran against a stale cache"))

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
