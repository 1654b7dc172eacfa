"""A batch belongs to the context that opened it, its thread and its asyncio task: a commit made from
anywhere else never joins it (so it is never acknowledged and then taken back with the batch), and
however a batch is abandoned, the Writer goes on writing."""

import asyncio
import gc
import threading
import time
import warnings

import pytest

import quillmar
from writer_support import RULES, read_frames

IN_ANOTHER_TASK = ("^a batch of this Writer is open in another task of this thread; commit from that task, "
                   "or after its batch ends$")


@pytest.fixture
def log_dir(tmp_path):
    return str(tmp_path / "log")


def subjects_on_disk(log_dir):
    frames, torn = read_frames(log_dir)
    assert not torn
    return [f for f in frames if f["kind"] != "Verdict"]


@pytest.mark.parametrize("awaited", [False, True], ids=["plain call", "awaited call"])
def test_another_task_cannot_commit_into_a_suspended_batch(log_dir, awaited):
    async def batch_owner(w, suspended, resume):
        with pytest.raises(KeyError):
            with w.batch():
                w.request("user", "in the batch")
                suspended.set()
                await resume.wait()
                raise KeyError("the block fails: its commits are taken back")

    async def other(w, suspended, resume):
        await suspended.wait()
        with pytest.raises(RuntimeError, match=IN_ANOTHER_TASK):
            if awaited:
                await w.aio.request("user", "from another task")
            else:
                w.request("user", "from another task")
        resume.set()

    async def main(w):
        suspended, resume = asyncio.Event(), asyncio.Event()
        await asyncio.gather(batch_owner(w, suspended, resume), other(w, suspended, resume))
        # Once the batch is over, the other task commits on its own.
        return await w.aio.request("user", "after the batch")

    with quillmar.Writer(log_dir, RULES) as w:
        after = asyncio.run(main(w))
        assert [r.id for r in w.records if r.kind != "Verdict"] == [after.id]
    assert [f["time"] for f in subjects_on_disk(log_dir)] == [1]


def test_another_threads_commit_waits_for_the_batch_and_is_never_taken_back_with_it(log_dir):
    with quillmar.Writer(log_dir, RULES, shared=True) as w:
        done = {}
        in_batch = threading.Event()

        def other():
            in_batch.wait(10)
            done["commit"] = w.request("user", "from another thread")
            done["at"] = time.monotonic()

        t = threading.Thread(target=other)
        t.start()
        with pytest.raises(KeyError):
            with w.batch():
                w.request("user", "in the batch")
                in_batch.set()
                time.sleep(0.2)  # the other thread's call waits meanwhile
                assert "commit" not in done
                ended = time.monotonic()
                raise KeyError("the block fails")
        t.join(10)
        assert done["at"] >= ended
        subjects = subjects_on_disk(log_dir)
        assert len(subjects) == 1
        assert [r.id for r in w.records if r.kind != "Verdict"] == [done["commit"].id]


@pytest.mark.parametrize("shared", [False, True])
def test_a_batch_dropped_on_another_thread_leaves_the_writer_writing(log_dir, shared):
    w = quillmar.Writer(log_dir, RULES, shared=shared)
    batch = w.batch()
    batch.__enter__()
    w.request("user", "in the abandoned batch")
    holder = [batch]
    del batch

    def drop():
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            holder.clear()
            gc.collect()
        return [str(c.message) for c in caught]

    seen = []
    t = threading.Thread(target=lambda: seen.extend(drop()))
    t.start()
    t.join(10)
    assert any("was never ended; its commits were taken back" in m for m in seen), seen
    commit = w.request("user", "after")
    # Written at once: the Writer is no longer batching.
    assert [f["time"] for f in subjects_on_disk(log_dir)] == [1]
    assert w.records[0].id == commit.id
    w.close()
    with quillmar.Writer(log_dir, RULES) as again:
        assert len(again) == 2


def test_a_batch_ends_only_in_its_own_task(log_dir):
    async def main(w):
        batch = w.batch()
        batch.__enter__()
        w.request("user", "in the batch")

        async def end_elsewhere():
            batch.__exit__(None, None, None)

        with pytest.raises(RuntimeError, match="^a batch ends in the thread and the task that began it$"):
            await asyncio.create_task(end_elsewhere())
        batch.__exit__(None, None, None)

    with quillmar.Writer(log_dir, RULES) as w:
        asyncio.run(main(w))
    assert len(subjects_on_disk(log_dir)) == 1
