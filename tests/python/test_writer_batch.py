"""Writer.batch: the commits of a with block judged one by one as single commits are, and written
together at the block's end; a block that raises, or whose write fails, keeps nothing; nesting,
the calls refused while a batch is open, a closed or forked Writer, a batch never ended."""

import gc
import json
import os
import pathlib
import re
import subprocess
import sys
import textwrap
import threading
import warnings

import pytest

import quillmar
from writer_support import RULES, TREE, read_frames

NOT_DURABLE = "{} cannot be made while a batch is open: its records are not durable yet"
TOOL_CALL_IN_BATCH = "a tool call cannot run inside a batch: its action must be durable before the tool runs"
ENDS_IN_ORDER = "a batch ends once, after it was entered and after the batches begun inside it"


@pytest.fixture
def log_dir(tmp_path):
    return str(tmp_path / "log")


def record_file(log_dir):
    return pathlib.Path(log_dir, "records.log").read_bytes()


def steps(w, tag):
    """Commits that refer to each other, accepted and rejected; each a (name, Commit)."""
    request = w.request("user", f"{tag}: ship it")
    out = [("request", request), ("rejected request", w.request("agent", f"{tag}: not a user's"))]
    root = w.candidate("agent", TREE, note=tag)
    out.append(("root", root))
    out.append(("derived", w.candidate("agent", TREE, derives_from=[root.id], note=tag)))
    out.append(("evaluation", w.evaluate("evaluator", root.id, "tests", passed=True)))
    out.append(("requirement", w.requirement("user", request.id, f"{tag}-key", "must hold")))
    out.append(("retraction by another author", w.retract("agent", request.id, "not mine to retract")))
    return out


def frontier_ids(w):
    """Every record id the frontier answer names."""
    found = set()

    def walk(value):
        if isinstance(value, dict):
            for v in value.values():
                walk(v)
        elif isinstance(value, list):
            for v in value:
                walk(v)
        elif isinstance(value, str) and len(value) == 64:
            found.add(value)

    walk(w.frontier())
    return found


def outcomes(commits):
    return [(name, c.id, c.accepted, c.reason) for name, c in commits]


def test_a_batch_writes_what_single_commits_write_and_reads_its_own_records(tmp_path):
    single, batched = str(tmp_path / "single"), str(tmp_path / "batched")
    with quillmar.Writer(single, RULES) as w:
        expected_first = outcomes(steps(w, "one"))
        expected_second = outcomes(steps(w, "two"))
    with quillmar.Writer(batched, RULES) as w:
        assert outcomes(steps(w, "one")) == expected_first
        on_disk = record_file(batched)
        with w.batch() as b:
            assert repr(b) == "Batch(open)"
            inside = steps(w, "two")
            # Judged as single commits are, against the log and the batch's earlier records.
            assert outcomes(inside) == expected_second
            assert [c.accepted for _, c in inside] == [True, False, True, True, True, True, False]
            # Read back before it is written.
            assert len(w) == 28 and w.records[-2].id == inside[-1][1].id
            assert w.head == w.records[-1].id
            frontier = w.frontier()
            assert record_file(batched) == on_disk
        assert repr(b) == "Batch(ended)"
        assert w.frontier() == frontier
        head_hash = w.head_hash
    assert record_file(batched) == record_file(single)
    assert not pathlib.Path(batched, ".intent").exists()
    with quillmar.Writer(single, RULES) as w:
        assert w.head_hash == head_hash


def test_a_block_that_raises_keeps_nothing_and_the_writer_goes_on(log_dir):
    with quillmar.Writer(log_dir, RULES) as w:
        w.request("user", "before")
        before = (len(w), w.head, w.head_hash, record_file(log_dir))
        assert not frontier_ids(w)
        with pytest.raises(KeyError, match="the block's own"):
            with w.batch():
                taken_back = [w.candidate("agent", TREE, note="taken back %d" % i).id for i in range(2)]
                assert frontier_ids(w) >= set(taken_back)
                raise KeyError("the block's own")
        assert (len(w), w.head, w.head_hash, record_file(log_dir)) == before
        # The log grows back to the length the batch had, with other records: the queries see
        # those, not an answer kept from inside the batch.
        kept = [w.candidate("agent", TREE, note="kept %d" % i).id for i in range(2)]
        assert len(w) == before[0] + 4
        named = frontier_ids(w)
        assert set(kept) <= named and not set(taken_back) & named
    records, torn = read_frames(log_dir)
    assert len(records) == before[0] + 4 and not torn


def test_rejected_and_refused_calls_leave_the_rest_of_the_batch(log_dir):
    with quillmar.Writer(log_dir, RULES) as w:
        with w.batch():
            first = w.request("user", "kept")
            with pytest.raises(ValueError, match="is not an accepted Request in this log"):
                w.requirement("user", "0" * 64, "key", "on nothing")
            rejected = w.request("agent", "rejected, and committed")
            with pytest.raises(TypeError):
                w.request("user", 7)
            last = w.request("user", "kept too")
        assert (first.accepted, rejected.accepted, last.accepted) == (True, False, True)
    records, _ = read_frames(log_dir)
    assert [r["kind"] for r in records] == ["Request", "Verdict"] * 3
    assert len(records) == 6


def test_nested_batches(log_dir):
    with quillmar.Writer(log_dir, RULES) as w:
        with w.batch():
            outer = w.request("user", "outer")
            with pytest.raises(ZeroDivisionError):
                with w.batch():
                    w.request("user", "inner, taken back")
                    1 / 0
            assert len(w) == 2
            with w.batch():
                inner = w.request("user", "inner, kept")
            # Only the outermost batch's end writes.
            assert record_file(log_dir) == b"" and len(w) == 4
        ids = [r.id for r in w.records if r.kind == "Request"]
        assert ids == [outer.id, inner.id]
    assert len(read_frames(log_dir)[0]) == 4


def test_what_a_batch_refuses_until_it_ends(tmp_path):
    rules = json.loads(RULES)
    rules["author_roles"].update({"alice": "User", "runner": "Executor"})
    log_dir = str(tmp_path / "log")
    with quillmar.Writer(log_dir, json.dumps(rules)) as w:
        request = w.request("alice", "look around").id
        w.capability("alice", "agent", "ls")
        call = w.tool_call("agent", request, "ls", {})
        with w.batch():
            w.request("alice", "inside")
            with pytest.raises(RuntimeError) as receipt:
                w.receipt()
            assert str(receipt.value) == NOT_DURABLE.format("a receipt")
            with pytest.raises(RuntimeError) as checkpoint:
                w.checkpoint("not even a key")
            assert str(checkpoint.value) == NOT_DURABLE.format("a checkpoint")
            count = len(w)
            with pytest.raises(RuntimeError) as tool_call:
                with call:
                    pytest.fail("the tool ran")
            assert str(tool_call.value) == TOOL_CALL_IN_BATCH
            assert call.action is None and len(w) == count
        assert b"inside" in bytes(json.loads(w.receipt())["records"][-2]["data"])
        with pytest.raises(ValueError):
            w.checkpoint("not even a key")


def test_the_size_limit_counts_the_batch(tmp_path):
    probe, sizes = str(tmp_path / "probe"), []
    with quillmar.Writer(probe, RULES) as w:
        for i in range(4):
            w.request("user", "objective %d" % i)
            sizes.append(len(record_file(probe)))
    log_dir = str(tmp_path / "log")
    with quillmar.Writer(log_dir, RULES, max_log_bytes=sizes[2]) as w:
        with w.batch():
            for i in range(3):
                w.request("user", "objective %d" % i)
            with pytest.raises(quillmar.LogFullError) as excinfo:
                w.request("user", "objective 3")
            assert str(excinfo.value) == (f"commit failed: log size of {sizes[3]} bytes exceeds configured limit "
                                          f"of {sizes[2]} bytes")
            assert len(w) == 6
        assert len(record_file(log_dir)) == sizes[2]


def test_an_end_refused_before_writing_keeps_nothing_and_the_writer_goes_on(log_dir):
    with quillmar.Writer(log_dir, RULES) as w:
        w.request("user", "acknowledged")
        path = pathlib.Path(log_dir, "records.log")
        with pytest.raises(RuntimeError) as excinfo:
            with w.batch():
                w.request("user", "not written")
                path.rename(path.with_name("records.old"))
        assert str(excinfo.value).startswith("commit failed: records.log is no longer the file this writer opened")
        assert len(w) == 2
        path.with_name("records.old").rename(path)
        w.request("user", "after")
        assert [r.kind for r in w.records] == ["Request", "Verdict"] * 2
    assert len(read_frames(log_dir)[0]) == 4


# The write at the end fails halfway (the record file may grow by a few bytes only): the block
# raises, and the batch is gone from the Writer and from the file alike (the bytes that reached it
# are cut away again): a full disk never leaves part of a batch the caller was told is taken back.
HALF_WRITTEN = textwrap.dedent("""
    import json, os, resource, signal, sys
    import quillmar
    log_dir, rules = sys.argv[1], sys.argv[2]
    out = {}
    w = quillmar.Writer(log_dir, rules)
    w.request("user", "acknowledged")
    size = os.path.getsize(os.path.join(log_dir, "records.log"))
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (size + 100, resource.RLIM_INFINITY))
    try:
        with w.batch():
            for i in range(3):
                w.request("user", "in the batch %d" % i)
        out["end"] = "no error"
    except Exception as e:
        out["end"] = "%s: %s" % (type(e).__name__, e)
    out["len"] = len(w)
    out["size"] = os.path.getsize(os.path.join(log_dir, "records.log")) - size
    resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    try:
        w.request("user", "after")
        out["after"] = "no error"
    except Exception as e:
        out["after"] = type(e).__name__
    print(json.dumps(out))
""")


def test_an_end_that_fails_halfway_leaves_nothing_of_the_batch(log_dir):
    run = subprocess.run([sys.executable, "-c", HALF_WRITTEN, log_dir, RULES], capture_output=True, text=True,
                         env=dict(os.environ), timeout=120)
    assert run.returncode == 0, run.stderr
    out = json.loads(run.stdout)
    assert out["end"].startswith("RuntimeError: commit failed: I/O error: ")
    assert out["len"] == 2  # nothing of the batch is kept as committed
    assert out["size"] == 0  # nor in the file: the part that reached it was cut away
    assert out["after"] == "no error"  # the Writer goes on once there is room again
    frames, torn = read_frames(log_dir)
    assert [f["time"] for f in frames] == [1, 2, 3, 4] and not torn
    with quillmar.Writer(log_dir, RULES) as w:
        assert len(w) == 4
        assert [r.kind for r in w.records] == ["Request", "Verdict"] * 2


def test_a_writer_closed_inside_a_batch_wrote_none_of_it(log_dir):
    w = quillmar.Writer(log_dir, RULES)
    with pytest.raises(RuntimeError, match="^this Writer is closed$"):
        with w.batch():
            w.request("user", "never written")
            w.close()
    with pytest.raises(KeyError):  # the block's own exception is not hidden
        with quillmar.Writer(log_dir, RULES) as again:
            with again.batch():
                again.request("user", "never written either")
                again.close()
                raise KeyError("own")
    assert record_file(log_dir) == b""


def test_batches_are_entered_once_and_ended_in_order(log_dir):
    with quillmar.Writer(log_dir, RULES) as w:
        outer = w.batch()
        assert repr(outer) == "Batch(not entered)"
        with pytest.raises(RuntimeError, match=f"^{ENDS_IN_ORDER}$"):
            outer.__exit__(None, None, None)
        outer.__enter__()
        with pytest.raises(RuntimeError, match="^a batch is entered once$"):
            outer.__enter__()
        inner = w.batch()
        inner.__enter__()
        w.request("user", "in both")
        with pytest.raises(RuntimeError, match=f"^{ENDS_IN_ORDER}$"):
            outer.__exit__(None, None, None)
        inner.__exit__(None, None, None)
        assert record_file(log_dir) == b""
        outer.__exit__(None, None, None)
        with pytest.raises(RuntimeError, match=f"^{ENDS_IN_ORDER}$"):
            outer.__exit__(None, None, None)
        assert len(read_frames(log_dir)[0]) == 2


def test_a_batch_never_ended_is_taken_back_with_a_warning(log_dir):
    with quillmar.Writer(log_dir, RULES) as w:
        batch = w.batch()
        batch.__enter__()
        w.request("user", "abandoned")
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            del batch
            gc.collect()
        assert any(issubclass(c.category, ResourceWarning) and "was never ended" in str(c.message) for c in caught)
        assert len(w) == 0
        # No batch is open any more: a single commit is durable when it returns.
        w.request("user", "single")
        assert len(read_frames(log_dir)[0]) == 2


def end_in_a_forked_child(batch):
    """Ends `batch` in a child process; what the child saw."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            try:
                batch.__exit__(None, None, None)
                line = "ended"
            except RuntimeError as e:
                line = str(e)
            os.write(write_end, line.encode())
        finally:
            os._exit(0)
    os.close(write_end)
    os.waitpid(pid, 0)
    with os.fdopen(read_end) as pipe:
        return pipe.read()


def end_in_another_thread(batch):
    """Ends `batch` from another thread; what it saw."""
    seen = []

    def end():
        try:
            batch.__exit__(None, None, None)
            seen.append("ended")
        except RuntimeError as e:
            seen.append(str(e))

    thread = threading.Thread(target=end)
    thread.start()
    thread.join()
    return seen[0]


@pytest.mark.parametrize("end_elsewhere, refusal", [
    (end_in_a_forked_child, "^this writer was opened by process [0-9]+ and cannot be used in process [0-9]+"),
    (end_in_another_thread, "^quillmar::Writer is unsendable, but sent to another thread$"),
], ids=["forked child", "another thread"])
def test_only_the_writers_own_thread_and_process_end_its_batch(log_dir, end_elsewhere, refusal):
    with quillmar.Writer(log_dir, RULES) as w:
        batch = w.batch()
        batch.__enter__()
        w.request("user", "once")
        assert re.match(refusal, end_elsewhere(batch))
        assert record_file(log_dir) == b""
        batch.__exit__(None, None, None)
    assert [r["kind"] for r in read_frames(log_dir)[0]] == ["Request", "Verdict"]
