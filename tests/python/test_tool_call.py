"""Writer.tool_call: one tool call recorded as its Action on entry and its Result on exit, with
`with` and `async with`; a rejected Action keeps the block from running; what can never make both
records is refused before anything is written."""

import asyncio
import gc
import hashlib
import json

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

import quillmar
from writer_support import rules_json

AUTHORS = {"alice": "User", "agent": "Provider", "runner": "Executor"}
SEED = hashlib.sha256(b"runner seed").digest()


def public_hex(seed):
    key = Ed25519PrivateKey.from_private_bytes(seed).public_key()
    return key.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw).hex()


@pytest.fixture
def w(tmp_path):
    return quillmar.Writer(str(tmp_path / "log"), rules_json(authors=AUTHORS))


@pytest.fixture
def request_id(w):
    request = w.request("alice", "look around").id
    w.capability("alice", "agent", "ls")
    return request


def last_result(w):
    record = w.records[-2]
    assert record.kind == "Result"
    return json.loads(record.payload_json)


def test_a_block_that_ends_normally_records_success_with_its_output(w, request_id):
    before = len(w)
    with w.tool_call("agent", request_id, "ls", {"path": "/srv"}) as call:
        assert call.action.accepted and call.result is None
        assert len(w) == before + 2  # the Action is recorded before the block runs
        assert w.records[-2].kind == "Action"
        call.output = "app\nlogs"
    assert len(w) == before + 4
    assert call.result.accepted
    result = last_result(w)
    assert (result["status"], result["output"]) == ("Success", "app\nlogs")
    assert result["action_id"] == list(bytes.fromhex(call.action.id))
    assert w.records[-2].author_id == "runner"  # the one Executor of the rules
    assert json.loads(w.records[before].payload_json)["params"] == {"path": "/srv"}


def test_no_output_set_records_an_empty_output(w, request_id):
    with w.tool_call("agent", request_id, "ls", {}):
        pass
    assert last_result(w)["output"] == ""


# (exception raised in the block, the output recorded)
FAILURES = [
    (TimeoutError("no answer in 30 s"), "TimeoutError: no answer in 30 s"),
    (KeyError("path"), "KeyError: 'path'"),
    (RuntimeError(), "RuntimeError"),
]


@pytest.mark.parametrize("error, output", FAILURES, ids=[type(e).__name__ for e, _ in FAILURES])
def test_a_block_that_raises_records_failure_and_the_exception_goes_on(w, request_id, error, output):
    with pytest.raises(type(error)) as excinfo:
        with w.tool_call("agent", request_id, "ls", {}) as call:
            call.output = "partial"  # not what a failure records
            raise error
    assert excinfo.value is error
    assert call.result.accepted
    assert last_result(w) == {"action_id": list(bytes.fromhex(call.action.id)), "status": "Failure",
                              "output": output}


def test_a_rejected_action_keeps_the_block_from_running(w, request_id):
    ran = []
    before = len(w)
    with pytest.raises(quillmar.RecordRejected) as excinfo:
        with w.tool_call("agent", request_id, "rm", {"path": "/"}):  # no capability for "rm"
            ran.append(True)
    assert ran == []
    commit = excinfo.value.commit
    assert isinstance(commit, quillmar.Commit)
    assert (commit.accepted, commit.reason) == (False, "CapabilityMissing")
    assert str(excinfo.value) == "action rejected (CapabilityMissing)"
    assert len(w) == before + 2 and w.records[-2].id == commit.id  # the rejection is on the record
    assert issubclass(quillmar.RecordRejected, Exception)


def test_a_rejected_result_after_a_normal_block_raises(w, request_id):
    with pytest.raises(quillmar.RecordRejected) as excinfo:
        with w.tool_call("agent", request_id, "ls", {}) as call:
            # The block itself closes the action: the Result then finds it closed.
            w.refusal("alice", call.action.id, "Action")
    assert (excinfo.value.commit.accepted, excinfo.value.commit.reason) == (False, "ActionClosed")
    assert call.result is excinfo.value.commit or call.result.id == excinfo.value.commit.id


def test_async_with_records_the_same_two_commits(w, request_id):
    async def main():
        async with w.tool_call("agent", request_id, "ls", {"path": "/"}) as call:
            await asyncio.sleep(0)
            call.output = "async ok"
        return call

    call = asyncio.run(main())
    assert call.action.accepted and call.result.accepted
    assert last_result(w)["output"] == "async ok"

    async def failing():
        async with w.tool_call("agent", request_id, "ls", {}):
            raise ValueError("bad listing")

    with pytest.raises(ValueError, match="bad listing"):
        asyncio.run(failing())
    assert last_result(w)["output"] == "ValueError: bad listing"

    async def rejected():
        async with w.tool_call("agent", request_id, "rm", {}):
            raise AssertionError("the block ran")

    with pytest.raises(quillmar.RecordRejected):
        asyncio.run(rejected())


def test_the_async_steps_are_judged_when_called_and_awaited_on_a_loop(w, request_id):
    # Each step's commit is judged when `__aenter__`/`__aexit__` is called; what is awaited is its
    # records reaching the disk, on a thread of the running loop's executor.
    async def wait(step):
        return await step

    call = w.tool_call("agent", request_id, "ls", {})
    step = call.__aenter__()
    with pytest.raises(RuntimeError, match="entered once"):
        call.__aenter__()
    assert asyncio.run(wait(step)) is call
    assert call.action.accepted and w.records[-2].id == call.action.id
    step = call.__aexit__(None, None, None)
    assert asyncio.run(wait(step)) is False
    assert call.result.accepted and w.records[-2].id == call.result.id


def test_the_action_options_and_an_executor_named(tmp_path):
    authors = {**AUTHORS, "runner2": "Executor"}
    w = quillmar.Writer(str(tmp_path / "log"), rules_json(authors=authors, author_keys={"runner2": [public_hex(SEED)]}),
                        {"runner2": SEED})
    request = w.request("alice", "pay").id
    w.capability("alice", "agent", "pay")
    with w.tool_call("agent", request, "pay", {"amount": 5}, executor="runner2", exec_mode="External",
                     scope=hashlib.sha256(b"quillmar.default_space.v1").hexdigest()) as call:
        call.output = "paid"
    result = w.records[-2]
    assert call.result.accepted and result.author_id == "runner2" and result.signed
    assert result.schema == hashlib.sha256(b"quillmar.result.external_receipt.v1").hexdigest()


# (what, rules' authors, signers, tool_call keyword arguments, message): refused with ValueError
# before anything is written.
REFUSALS = [
    ("two executors and none named", {**AUTHORS, "runner2": "Executor"}, None, {},
     "executor is required: the rules bind 2 actors to the Executor role"),
    ("no executor at all", {"alice": "User", "agent": "Provider"}, None, {},
     "executor is required: the rules bind 0 actors to the Executor role"),
    ("an executor the rules do not know", AUTHORS, None, {"executor": "ghost"},
     "author \"ghost\" is not registered in the rules' author_roles"),
    ("an external call without a signer for the executor", AUTHORS, None, {"exec_mode": "External"},
     'the result of an External action requires a signer for "runner": pass signers={...} to Writer'),
    ("an external call by an executor not pinned", AUTHORS, {"runner": SEED}, {"exec_mode": "External"},
     "the result of an External action must come from a pinned author: \"runner\" has no key in the rules' "
     "author_keys"),
]


@pytest.mark.parametrize("what, authors, signers, kwargs, message", REFUSALS, ids=[c[0] for c in REFUSALS])
def test_what_can_never_make_both_records_is_refused_first(tmp_path, what, authors, signers, kwargs, message):
    w = quillmar.Writer(str(tmp_path / "log"), rules_json(authors=authors), signers)
    request = w.request("alice", "x").id
    before = len(w)
    with pytest.raises(ValueError) as excinfo:
        w.tool_call("agent", request, "ls", {}, **kwargs)
    assert str(excinfo.value) == message
    assert len(w) == before


def test_argument_errors_of_the_action_are_raised_on_entry_before_anything_is_written(w, request_id):
    before = len(w)
    with pytest.raises(TypeError):
        w.tool_call("agent", request_id, "ls", {}, extra=1)
    call = w.tool_call("agent", request_id, "ls", {"bad": {1, 2}})
    with pytest.raises(TypeError):
        with call:
            raise AssertionError("the block ran")
    with pytest.raises(ValueError):
        with w.tool_call("agent", "0" * 64, "ls", {}):
            raise AssertionError("the block ran")
    assert len(w) == before


def test_the_handle(w, request_id):
    call = w.tool_call("agent", request_id, "ls", {})
    assert (call.action, call.result, call.output) == (None, None, None)
    assert repr(call) == "ToolCall(not entered)"
    with pytest.raises(TypeError):
        call.output = b"bytes"
    with pytest.raises(TypeError):
        del call.output
    with pytest.raises(RuntimeError):
        call.__exit__(None, None, None)  # not entered
    with call:
        assert repr(call) == "ToolCall(running)"
        with pytest.raises(RuntimeError):
            call.__enter__()
    assert repr(call) == "ToolCall(done)"
    with pytest.raises(RuntimeError):
        call.__exit__(None, None, None)
    with pytest.raises(TypeError):
        quillmar.ToolCall()


def test_a_handle_keeps_its_writer_alive_and_lets_it_go(tmp_path):
    w = quillmar.Writer(str(tmp_path / "log"), rules_json(authors=AUTHORS))
    request = w.request("alice", "x").id
    w.capability("alice", "agent", "ls")
    call = w.tool_call("agent", request, "ls", {})
    del w
    gc.collect()
    with call:  # the handle holds the Writer, which still holds the log
        pass
    assert call.result.accepted
    holder = []
    call.output = None
    holder.append(call)
    del call
    holder.clear()
    gc.collect()
    # With the handle gone the Writer goes too: its log opens again (else "already locked").
    again = quillmar.Writer(str(tmp_path / "log"), rules_json(authors=AUTHORS))
    assert len(again) == 8  # request, capability, action, result, with their verdicts


# ---- the stub -------------------------------------------------------------------------------------


def stub_classes():
    import ast
    import pathlib

    path = pathlib.Path(quillmar.__file__).with_name("__init__.pyi")
    if not path.exists():
        path = pathlib.Path(__file__).resolve().parents[2] / "python" / "quillmar" / "__init__.pyi"
    tree = ast.parse(path.read_text(encoding="utf-8"))
    return {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}


@pytest.mark.parametrize("name", ["ToolCall", "RecordRejected"])
def test_class_docstrings_are_the_stubs(name):
    import ast

    assert getattr(quillmar, name).__doc__ == ast.get_docstring(stub_classes()[name])


def test_the_stub_declares_the_handle_as_it_is():
    import ast

    node = stub_classes()["ToolCall"]
    declared = {n.name: ast.get_docstring(n) for n in node.body if isinstance(n, ast.FunctionDef) and ast.get_docstring(n)}
    runtime = {name for name in dir(quillmar.ToolCall) if not name.startswith("_")}
    assert {name for name in declared if not name.startswith("_")} == runtime == {"action", "result", "output"}
    for name, doc in declared.items():
        assert quillmar.ToolCall.__dict__[name].__doc__ == doc, name
