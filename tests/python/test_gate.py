"""Writer.run and Writer.tool: a run's Request as the current request of its context, and tools
whose Action is recorded (and judged) before they run and whose Result follows, sync and async,
from tasks and threads."""

import asyncio
import concurrent.futures
import contextvars
import inspect
import json
import threading

import pytest

import quillmar
from writer_support import rules_json

AUTHORS = {"alice": "User", "agent": "Provider", "runner": "Executor"}


@pytest.fixture
def w(tmp_path):
    with quillmar.Writer(str(tmp_path / "log"), rules_json(authors=AUTHORS)) as writer:
        yield writer


def payload(record):
    return json.loads(record.payload_json)


def kinds(w, start=0):
    return [r.kind for r in w.records[start:] if r.kind != "Verdict"]


def test_run_records_the_request_and_a_tool_records_action_then_result(w):
    ran = []

    @w.tool("search", actor="agent")
    def search(query, limit=3):
        ran.append(len(w))  # the Action is in the log before the function runs
        return {"hits": [query] * limit}

    w.capability("alice", "agent", "search")
    with w.run("alice", "find the docs") as run:
        assert payload(w.records[-2])["objective"] == "find the docs"
        before = len(w)
        assert search("otel", limit=2) == {"hits": ["otel", "otel"]}
        run.respond("agent", "found them")
    assert ran == [before + 2]
    assert kinds(w, before) == ["Action", "Result", "Response"]
    action, result = w.records[before], w.records[before + 2]
    assert action.author_id == "agent" and result.author_id == "runner"
    assert payload(action)["params"] == {"query": "otel", "limit": 2}
    assert payload(action)["request_id"] == list(bytes.fromhex(run.id))
    # A structured return value is recorded as its canonical JSON text.
    assert (payload(result)["status"], payload(result)["output"]) == ("Success", '{"hits":["otel","otel"]}')
    assert all(r.kind != "Verdict" or payload(r)["result"] == "Accept" for r in w.records)
    assert quillmar.validate(w.receipt(["quillmar-core-v1"])).is_clean


@pytest.mark.parametrize(
    "mode, approve, reason",
    [
        ("Deny", False, "CapabilityDenied"),
        (None, False, "CapabilityMissing"),
        ("Ask", False, "ApprovalMissing"),
    ],
)
def test_a_rejected_action_keeps_the_function_from_running(w, mode, approve, reason):
    ran = []

    @w.tool("deploy", actor="agent")
    def deploy(target):
        ran.append(target)

    if mode is not None:
        w.capability("alice", "agent", "deploy", mode=mode)
    with w.run("alice", "ship it"):
        with pytest.raises(quillmar.RecordRejected) as caught:
            deploy("prod")
    assert ran == []
    assert caught.value.commit.reason == reason
    assert w.records[-2].kind == "Action"  # the refused action is in the log as evidence


def test_an_approved_ask_action_runs(w):
    @w.tool("deploy", actor="agent")
    def deploy(target):
        return f"deployed {target}"

    w.capability("alice", "agent", "deploy", mode="Ask")
    with w.run("alice", "ship it") as run:
        w.approval("alice", action={"author": "agent", "request": run.id, "action_class": "deploy",
                                    "params": {"target": "prod"}})
        assert deploy("prod") == "deployed prod"
        with pytest.raises(quillmar.RecordRejected):  # the exact approval was used up
            deploy("prod")
    assert payload(w.records[-4])["output"] == "deployed prod"  # a str is recorded as it is


def test_an_exception_is_recorded_as_a_failure_and_goes_on(w):
    @w.tool("fetch", actor="agent")
    def fetch(url):
        raise TimeoutError("no answer in 30 s")

    w.capability("alice", "agent", "fetch")
    with w.run("alice", "read a page"):
        with pytest.raises(TimeoutError):
            fetch("https://example.test/")
    result = payload(w.records[-2])
    assert (result["status"], result["output"]) == ("Failure", "TimeoutError: no answer in 30 s")


def test_a_tool_outside_a_run_raises_before_recording(w):
    @w.tool("search", actor="agent")
    def search(query):
        return query

    with pytest.raises(RuntimeError, match="no run is open"):
        search("x")
    assert len(w) == 0


def test_async_tools_run_in_tasks_of_the_run(w):
    @w.tool("lookup", actor="agent")
    async def lookup(key):
        await asyncio.sleep(0)
        return [key]

    assert inspect.iscoroutinefunction(lookup)
    w.capability("alice", "agent", "lookup")

    async def main():
        async with w.run("alice", "look up three keys") as run:
            results = await asyncio.gather(*(lookup(k) for k in "abc"))
            return run, results

    run, results = asyncio.run(main())
    assert results == [["a"], ["b"], ["c"]]
    actions = [payload(r) for r in w.records if r.kind == "Action"]
    assert sorted(a["params"]["key"] for a in actions) == ["a", "b", "c"]
    assert all(a["request_id"] == list(bytes.fromhex(run.id)) for a in actions)


def test_runs_nest_per_context_and_tasks_inherit_them(w):
    @w.tool("echo", actor="agent")
    def echo(text):
        return text

    w.capability("alice", "agent", "echo")
    with w.run("alice", "outer") as outer:
        with w.run("alice", "inner") as inner:
            echo("in inner")
        echo("in outer")
        context = contextvars.copy_context()
    # Outside both runs, a copy of the outer run's context still finds it.
    context.run(echo, "in a copied context")
    by_text = {payload(r)["params"]["text"]: payload(r)["request_id"] for r in w.records if r.kind == "Action"}
    assert by_text == {
        "in inner": list(bytes.fromhex(inner.id)),
        "in outer": list(bytes.fromhex(outer.id)),
        "in a copied context": list(bytes.fromhex(outer.id)),
    }


def test_a_rejected_request_keeps_the_block_from_running(w):
    with pytest.raises(quillmar.RecordRejected) as caught:
        with w.run("agent", "a provider cannot request"):
            pytest.fail("the block ran")
    assert not caught.value.commit.accepted


def test_arguments_that_are_not_json_are_refused_before_the_function_runs(w):
    ran = []

    @w.tool("store", actor="agent")
    def store(blob):
        ran.append(blob)

    w.capability("alice", "agent", "store")
    with w.run("alice", "store"):
        with pytest.raises(TypeError):
            store(object())
    assert ran == []


def test_the_methods_have_their_signatures():
    assert str(inspect.signature(quillmar.Writer.run)) == "(self, /, user, objective)"
    assert str(inspect.signature(quillmar.Writer.tool)) == "(self, /, action_class, *, actor, executor=None)"


def test_a_thread_without_the_context_finds_the_only_open_run(tmp_path):
    # Needs a Writer usable from other threads.
    try:
        w = quillmar.Writer(str(tmp_path / "log"), rules_json(authors=AUTHORS), shared=True)
    except TypeError:
        pytest.skip("this Writer has no shared mode")

    @w.tool("echo", actor="agent")
    def echo(text):
        return text

    w.capability("alice", "agent", "echo")
    with w.run("alice", "pool") as run:
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            assert sorted(pool.map(echo, ["a", "b", "c", "d"])) == ["a", "b", "c", "d"]
        # A thread started with the run's context finds it too, with a second run open elsewhere.
        context = contextvars.copy_context()
        other, elsewhere = w.run("alice", "another run"), contextvars.Context()
        elsewhere.run(other.__enter__)  # a second run, open in another context
        thread = threading.Thread(target=context.run, args=(echo, "e"))
        thread.start()
        thread.join()
        with pytest.raises(RuntimeError, match="2 runs are open"):
            _in_fresh_thread(echo, "f")
        elsewhere.run(other.__exit__, None, None, None)
    actions = [payload(r) for r in w.records if r.kind == "Action"]
    assert len(actions) == 5 and all(a["request_id"] == list(bytes.fromhex(run.id)) for a in actions)
    assert quillmar.validate(w.receipt(["quillmar-core-v1"])).is_clean
    w.close()


def _in_fresh_thread(function, *args):
    """Runs `function` in a new thread with an empty context; re-raises what it raised."""
    outcome = []

    def body():
        try:
            outcome.append(("ok", function(*args)))
        except BaseException as error:  # noqa: BLE001
            outcome.append(("error", error))

    thread = threading.Thread(target=body)
    thread.start()
    thread.join()
    kind, value = outcome[0]
    if kind == "error":
        raise value
    return value
