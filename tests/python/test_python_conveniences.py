"""What a Python user expects of the module: any os.PathLike where a path is taken, a Commit where a
record id is taken, and a log that does not replay under the rules given told apart from a damaged
one (LogRulesMismatchError)."""

import json
import os
import pathlib
import struct

import pytest

import quillmar
from writer_support import TREE, rules_json

AUTHORS = {"alice": "User", "sys": "System", "agent": "Provider", "evaluator": "Provider", "runner": "Executor"}
RULES = rules_json(authors=AUTHORS)


class FsPath:
    """A PathLike of the caller's own, neither str nor pathlib."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


# ---- paths ---------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "as_path",
    [str, pathlib.Path, os.fsencode, lambda p: FsPath(str(p)), lambda p: FsPath(os.fsencode(p))],
    ids=["str", "pathlib", "bytes", "pathlike-str", "pathlike-bytes"],
)
def test_a_writer_opens_its_directory_from_any_path_form(tmp_path, as_path):
    log = tmp_path / "log"
    with quillmar.Writer(as_path(log), RULES) as w:
        w.request("alice", "ship it")
    assert (log / "records.log").stat().st_size > 0
    # The same directory, whatever form named it.
    with quillmar.Writer(str(log), RULES) as w:
        assert len(w) == 2


@pytest.mark.parametrize("as_path", [str, pathlib.Path, lambda p: FsPath(str(p))], ids=["str", "pathlib", "pathlike"])
def test_a_manifest_is_taken_from_any_path_form(tmp_path, as_path):
    tree = tmp_path / "src"
    tree.mkdir()
    (tree / "main.py").write_text("print('hi')\n")
    with quillmar.Writer(tmp_path / "log", RULES) as w:
        commit = w.candidate("agent", TREE, manifest=as_path(tree))
        payload = json.loads(next(r for r in w.records if r.id == commit.id).payload_json)
    assert commit.accepted
    assert payload["source"]["binding"] == "manifest"
    with quillmar.Writer(tmp_path / "other", RULES) as w:
        by_str = w.candidate("agent", TREE, manifest=str(tree))
        again = json.loads(next(r for r in w.records if r.id == by_str.id).payload_json)
    assert payload["source"]["manifest_hash"] == again["source"]["manifest_hash"]


@pytest.mark.parametrize("value", [5, None, ["log"], object()], ids=["int", "none", "list", "object"])
def test_a_path_of_another_type_is_a_type_error_naming_the_argument(tmp_path, value):
    with pytest.raises(TypeError, match=r"^log_dir must be a str, bytes or os\.PathLike, not "):
        quillmar.Writer(value, RULES)


# ---- a Commit wherever a record id is taken ---------------------------------------------------------


def run_with(w, ref):
    """One run through every method that takes a record id; `ref` turns a Commit into the argument."""
    commits = {}
    request = commits["request"] = w.request("alice", "deploy the fix")
    commits["requirement"] = requirement = w.requirement("alice", ref(request), "tests", "the suite passes")
    commits["root"] = root = w.candidate("agent", TREE)
    commits["evaluation"] = evaluation = w.evaluate("evaluator", ref(root), "tests", passed=True, evaluator="ci",
                                                    basis="recomputed", requirements=[ref(requirement)])
    commits["selection"] = selection = w.select("alice", "deploy the fix", [ref(root)], choose=[ref(root)],
                                                uses_eval=[ref(evaluation)])
    commits["continuation"] = continuation = w.candidate("agent", TREE, continues=ref(selection), parent=ref(root))
    commits["derivation"] = w.candidate("agent", TREE, derives_from=[ref(root), ref(continuation)])
    commits["capability"] = w.capability("alice", "agent", "deploy")
    commits["action"] = action = w.action("agent", ref(request), "deploy", {"env": "staging"})
    commits["result"] = result = w.result("runner", ref(action), "Success", "deployed")
    commits["usage"] = w.usage("agent", ref(request), ref(result), "context", "Done")
    commits["summary"] = w.summary("agent", ref(action), "Lesson", "staging first", uses=[ref(result)])
    commits["response"] = w.response("agent", ref(request), "deployed")
    commits["plan"] = w.plan("agent", ref(request), [{"id": "ship", "description": "deploy", "kind": "write",
                                                      "done_when": "tool_success"}])
    with w.tool_call("agent", ref(request), "deploy", {"env": "prod"}, executor="runner") as call:
        call.output = "done"
    commits["tool call"] = call.action
    second = w.request("alice", "second thoughts")
    commits["refusal"] = w.refusal("sys", ref(second), "Request", reason_code="RequestMissing")
    commits["retraction"] = w.retract("evaluator", ref(evaluation), "stale cache")
    return commits


def test_a_commit_stands_for_its_record_id_in_every_recording_method(tmp_path):
    with quillmar.Writer(tmp_path / "by-id", RULES) as by_id, quillmar.Writer(tmp_path / "by-commit", RULES) as by_commit:
        ids = run_with(by_id, lambda c: c.id)
        commits = run_with(by_commit, lambda c: c)
        assert {name: c.accepted for name, c in commits.items()} == {name: True for name in commits}
        # Records are content-addressed: the same arguments make the same records, the same log.
        assert [c.id for c in commits.values()] == [c.id for c in ids.values()]
        assert by_commit.head == by_id.head


def outcome(call):
    try:
        return ("answer", call())
    except ValueError as e:
        return ("refused", str(e))


def test_a_commit_stands_for_its_record_id_in_queries(tmp_path):
    with quillmar.Writer(tmp_path / "log", RULES) as w:
        commits = run_with(w, lambda c: c.id)
        receipt = quillmar.read(w.receipt())
        answered = set()
        for query in ("descent", "descendants", "siblings", "standing", "evidence"):
            for name in ("root", "selection", "evaluation"):
                commit = commits[name]
                for source in (w, receipt):
                    got = outcome(lambda: getattr(source, query)(commit))
                    assert got == outcome(lambda: getattr(source, query)(commit.id)), (query, name)
                    if got[0] == "answer":
                        answered.add(query)
        assert answered == {"descent", "descendants", "siblings", "standing", "evidence"}


@pytest.mark.parametrize("value", [5, b"ab" * 32, None], ids=["int", "bytes", "none"])
def test_an_id_of_another_type_is_still_a_type_error(tmp_path, value):
    with quillmar.Writer(tmp_path / "log", RULES) as w:
        with pytest.raises(TypeError, match="^id must be a str"):
            w.descent(value)
        with pytest.raises(TypeError, match="^request must be a str"):
            w.requirement("alice", value, "tests", "the suite passes")


# ---- a log that does not replay under the rules given -----------------------------------------------


def write_log(log_dir):
    with quillmar.Writer(log_dir, RULES) as w:
        w.request("alice", "first")
        w.request("alice", "second")
        third = w.candidate("agent", TREE)
        w.candidate("agent", TREE, derives_from=[third.id])
    return third


def test_a_log_under_other_rules_raises_rules_mismatch_naming_the_first_record_that_fails(tmp_path):
    log = tmp_path / "log"
    third = write_log(log)
    before = (log / "records.log").read_bytes()
    # The agent is no longer an author: its first record, the candidate at time 5, no longer replays.
    other = rules_json(authors={"alice": "User", "sys": "System", "evaluator": "Provider", "runner": "Executor"})
    with pytest.raises(quillmar.LogRulesMismatchError) as excinfo:
        quillmar.Writer(log, other)
    message = str(excinfo.value)
    assert message.startswith("cannot open log: existing log failed replay verification: ")
    assert "the rules differ from those the log was written under" in message
    assert f"the first record that does not replay is at time 5, id {third.id}" in message
    # Callers of before still catch it: it is a LogCorruptError, a RuntimeError, and a ValueError.
    error = excinfo.value
    assert isinstance(error, quillmar.LogCorruptError) and isinstance(error, RuntimeError)
    assert isinstance(error, ValueError)
    assert (log / "records.log").read_bytes() == before
    with quillmar.Writer(log, RULES) as w:  # under its own rules it opens as ever
        assert len(w) == 8


def test_a_damaged_record_is_corruption_not_a_rules_mismatch(tmp_path):
    log = tmp_path / "log"
    write_log(log)
    path = log / "records.log"
    data = bytearray(path.read_bytes())
    # A letter of the second request's objective changed ("second" is stored as its bytes' numbers,
    # "s" as 115, made "t"): the frame still holds a record, but its id is no longer the hash of its
    # content.
    second = b",".join(str(b).encode() for b in b"second")
    at = data.index(second)
    data[at:at + 3] = b"116"
    path.write_bytes(bytes(data))
    with pytest.raises(quillmar.LogCorruptError) as excinfo:
        quillmar.Writer(log, RULES)
    assert type(excinfo.value) is quillmar.LogCorruptError
    assert str(excinfo.value).startswith("cannot open log: existing log failed replay verification")


def test_the_class_is_exported_and_documented():
    cls = quillmar.LogRulesMismatchError
    assert cls.__module__ == "quillmar"
    assert cls.__mro__[1:4] == (quillmar.LogCorruptError, RuntimeError, ValueError)
    assert "rules" in cls.__doc__
