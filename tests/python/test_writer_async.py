"""Recording from an event loop: `Writer.aio` and `async with w.tool_call(...)` judge each commit
when called and wait for the disk off the loop's thread, so the loop keeps running; commits awaited
together all reach the log, in the order they were judged."""

import asyncio

import pytest

import quillmar
from writer_support import read_frames, rules_json

RULES = rules_json({"user": "User", "agent": "Provider", "runner": "Executor"}, max_context=4096)


@pytest.fixture
def log_dir(tmp_path):
    return str(tmp_path / "log")


def capable(w):
    """A request and the capability its tool calls need."""
    request = w.request("user", "run the tools")
    assert request.accepted
    assert w.capability("user", "agent", "fetch").accepted
    return request.id


@pytest.mark.parametrize("shared", [False, True])
def test_an_awaited_commit_is_durable_when_the_await_returns(log_dir, shared):
    async def main(w):
        commit = await w.aio.request("user", "from the loop")
        frames, torn = read_frames(log_dir)
        assert [f["time"] for f in frames] == [1, 2] and not torn
        return commit

    with quillmar.Writer(log_dir, RULES, shared=shared) as w:
        commit = asyncio.run(main(w))
        assert isinstance(commit, quillmar.Commit) and commit.accepted
        assert w.records[0].id == commit.id
        assert w.aio.writer is w


def test_concurrent_awaits_are_all_committed_in_the_order_they_were_called(log_dir):
    async def main(w):
        awaitables = [w.aio.request("user", f"call {k}") for k in range(50)]
        return await asyncio.gather(*awaitables)

    with quillmar.Writer(log_dir, RULES) as w:
        commits = asyncio.run(main(w))
        subjects = [r.id for r in w.records if r.kind != "Verdict"]
        assert subjects == [c.id for c in commits]
        data = w.receipt()
    assert quillmar.validate(data).status == "clean"
    with quillmar.Writer(log_dir, RULES) as again:
        assert len(again) == 100


def test_a_refused_draft_raises_when_called_and_nothing_is_awaited(log_dir):
    with quillmar.Writer(log_dir, RULES) as w:
        with pytest.raises(ValueError):
            w.aio.requirement("user", "0" * 64, "", "no key")
        with pytest.raises(TypeError):
            w.aio.request("user")
        assert len(w) == 0


def test_inside_a_batch_an_awaited_commit_joins_it(log_dir):
    async def main(w):
        with w.batch():
            commit = await w.aio.request("user", "in the batch")
            frames, _ = read_frames(log_dir)
            assert frames == []  # written when the block ends
        return commit

    with quillmar.Writer(log_dir, RULES) as w:
        commit = asyncio.run(main(w))
        assert [r.id for r in w.records][0] == commit.id
    frames, _ = read_frames(log_dir)
    assert len(frames) == 2


def test_async_tool_call_records_action_and_result_and_refuses_a_rejected_action(log_dir):
    async def main(w, request):
        async with w.tool_call("agent", request, "fetch", {"url": "x"}) as call:
            assert call.action.accepted
            call.output = "fetched"
        with pytest.raises(quillmar.RecordRejected):
            async with w.tool_call("agent", request, "undeclared", {}):
                pytest.fail("the block of a rejected action ran")
        return call

    with quillmar.Writer(log_dir, RULES) as w:
        request = capable(w)
        call = asyncio.run(main(w, request))
        assert call.result.accepted
        kinds = [r.kind for r in w.records if r.kind != "Verdict"]
        assert kinds == ["Request", "Capability", "Action", "Result", "Action"]
