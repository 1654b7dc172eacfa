"""A Writer opened with shared=True: every thread of its process may use it, its calls take turns
without holding the interpreter lock while they wait, and what several threads commit is all in
the log, each exactly once, in an order that keeps every thread's own order."""

import concurrent.futures
import os
import threading
import time

import pytest

import quillmar
from writer_support import RULES, TREE, read_frames

UNSENDABLE = "quillmar::Writer is unsendable, but sent to another thread"


@pytest.fixture
def log_dir(tmp_path):
    return str(tmp_path / "log")


def run_in_thread(fn):
    outcome = {}

    def body():
        try:
            outcome["value"] = fn()
        except BaseException as e:  # noqa: BLE001 - handed back to the test
            outcome["error"] = e

    t = threading.Thread(target=body)
    t.start()
    t.join(60)
    assert not t.is_alive(), "the call never returned"
    return outcome


@pytest.mark.parametrize("shared", [True, False])
def test_shared_decides_whether_another_thread_may_use_the_writer(log_dir, shared):
    with quillmar.Writer(log_dir, RULES, shared=shared) as w:
        outcome = run_in_thread(lambda: w.request("user", "from a pool thread"))
        if shared:
            assert outcome["value"].accepted
            assert len(w) == 2
        else:
            assert isinstance(outcome.get("error"), RuntimeError)
            assert str(outcome["error"]) == UNSENDABLE
            assert len(w) == 0


@pytest.mark.parametrize("value", [1, None, "yes"])
def test_shared_must_be_a_bool(log_dir, value):
    with pytest.raises(TypeError):
        quillmar.Writer(log_dir, RULES, shared=value)
    assert not os.path.exists(log_dir)


def test_shared_is_keyword_only(log_dir):
    with pytest.raises(TypeError):
        quillmar.Writer(log_dir, RULES, None, True)


def test_eight_threads_commit_everything_once_in_each_threads_order(log_dir):
    threads, per_thread = 8, 25
    with quillmar.Writer(log_dir, RULES, shared=True) as w:
        def work(k):
            return [w.request("user", f"thread {k} call {i}").id for i in range(per_thread)]

        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            ids = list(pool.map(work, range(threads)))
        data = w.receipt(["quillmar-core-v1"])
        records = w.records
    report = quillmar.validate(data)
    assert report.status == "clean", report.problem
    subjects = [r for r in records if r.kind != "Verdict"]
    assert len(subjects) == threads * per_thread
    assert len({r.id for r in subjects}) == threads * per_thread
    # Every id a caller was handed is in the log, once, and each thread's commits keep its order.
    position = {r.id: k for k, r in enumerate(records)}
    for mine in ids:
        assert [position[i] for i in mine] == sorted(position[i] for i in mine)
    assert [r.time for r in records] == list(range(1, 2 * threads * per_thread + 1))
    with quillmar.Writer(log_dir, RULES) as again:
        assert [r.id for r in again.records] == [r.id for r in records]


def test_a_waiting_call_does_not_hold_the_interpreter_lock(log_dir):
    # The first call holds the Writer while its argument's reading sleeps in Python: the second
    # thread must wait for the Writer without the interpreter lock, or the first could never wake.
    with quillmar.Writer(log_dir, RULES, shared=True) as w:
        entered = threading.Event()
        order = []

        class Slow:
            def __len__(self):
                return 1

            def __getitem__(self, k):
                if k >= 1:
                    raise IndexError(k)
                entered.set()
                time.sleep(0.2)
                if not order:
                    order.append("first read")
                return "0" * 64

        first = threading.Thread(target=lambda: order.append(w.candidate("agent", TREE, derives_from=Slow()).id))
        first.start()
        assert entered.wait(10)
        second = run_in_thread(lambda: w.request("user", "second"))
        first.join(10)
        assert not first.is_alive()
        assert second["value"].accepted
        assert order[0] == "first read"
        assert [r.id for r in w.records if r.kind != "Verdict"] == [order[1], second["value"].id]


def test_a_call_reentering_a_shared_writer_is_refused_as_on_an_unshared_one(log_dir):
    with quillmar.Writer(log_dir, RULES, shared=True) as w:

        class Reentering:
            def __len__(self):
                return 1

            def __getitem__(self, k):
                w.request("user", "inside")
                return "0" * 64

        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            w.select("user", "o", Reentering(), none=True)
        assert len(w) == 0
        assert w.request("user", "after").accepted


def test_close_from_another_thread_waits_for_the_running_call(log_dir):
    w = quillmar.Writer(log_dir, RULES, shared=True)
    entered = threading.Event()

    class Slow:
        def __len__(self):
            return 1

        def __getitem__(self, k):
            entered.set()
            time.sleep(0.2)
            return "0" * 64

    result = {}
    t = threading.Thread(target=lambda: result.setdefault("c", w.candidate("agent", TREE, derives_from=Slow())))
    t.start()
    assert entered.wait(10)
    closed = run_in_thread(w.close)
    t.join(10)
    assert "error" not in closed
    assert result["c"].id
    with pytest.raises(RuntimeError, match="^this Writer is closed$"):
        w.request("user", "late")
    # The candidate finished before the close, and reached the disk.
    frames, torn = read_frames(log_dir)
    assert len(frames) == 2 and not torn


def test_a_forked_child_cannot_use_a_shared_writer(log_dir):
    w = quillmar.Writer(log_dir, RULES, shared=True)
    w.request("user", "before the fork")
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(read_end)
            try:
                w.request("user", "in the child")
                line = "no error"
            except Exception as e:  # noqa: BLE001 - reported to the parent
                line = f"{type(e).__name__}: {e}"
            os.write(write_end, line.encode())
        finally:
            os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        line = f.read()
    os.waitpid(pid, 0)
    assert line == (f"RuntimeError: this writer was opened by process {os.getpid()} and cannot be used in "
                    f"process {pid}; open a new writer in this process")
    assert w.request("user", "after the fork").accepted
    w.close()
    frames, torn = read_frames(log_dir)
    assert [f["time"] for f in frames] == [1, 2, 3, 4] and not torn
