"""A Writer's life and its failures: close() and the with block, the warning for a Writer collected
while open, a fork of the process that holds one, max_log_bytes, and the RuntimeError subclasses a
caller can catch by cause."""

import gc
import hashlib
import json
import os
import pathlib
import struct
import subprocess
import sys
import textwrap
import warnings

import pytest

import quillmar
from cli_tool import requires_cli
from cli_tool import run as run_cli
from writer_support import RULES, TREE, ZERO_ID

LOCKED = "cannot open log: log is already locked by another writer"
CLOSED = "this Writer is closed"
CAUSES = {
    "LogLockedError": quillmar.LogLockedError,
    "WriterPoisonedError": quillmar.WriterPoisonedError,
    "LogCorruptError": quillmar.LogCorruptError,
    "LogFullError": quillmar.LogFullError,
}


@pytest.fixture
def log_dir(tmp_path):
    return str(tmp_path / "log")


# Every kind of call on a Writer.
MEMBERS = {
    "head": lambda w: w.head,
    "records": lambda w: w.records,
    "len": len,
    "repr": repr,
    "request": lambda w: w.request("user", "ship it"),
    "candidate": lambda w: w.candidate("agent", TREE),
    "receipt": lambda w: w.receipt(),
    "frontier": lambda w: w.frontier(),
    "descent": lambda w: w.descent(ZERO_ID),
    "enter": lambda w: w.__enter__(),
}


# ---- close and with -----------------------------------------------------------------------------


def test_close_releases_the_directory_at_once_and_every_later_call_raises(log_dir):
    w = quillmar.Writer(log_dir, RULES)
    w.request("user", "one")
    w.close()
    # Another writer opens while the closed one is still referenced, and sees what was committed.
    other = quillmar.Writer(log_dir, RULES)
    assert len(other) == 2
    other.close()
    for name, call in MEMBERS.items():
        with pytest.raises(RuntimeError) as excinfo:
            call(w)
        assert str(excinfo.value) == CLOSED, name
        assert type(excinfo.value) is RuntimeError, name
    w.close()  # closing again does nothing
    w.close()


def test_with_block_closes_the_writer_whatever_holds_it(log_dir):
    kept = []
    with quillmar.Writer(log_dir, RULES) as w:
        kept.append(w)
        assert w.request("user", "one").accepted
        with pytest.raises(quillmar.LogLockedError):
            quillmar.Writer(log_dir, RULES)
    assert kept[0] is w
    with pytest.raises(RuntimeError, match=f"^{CLOSED}$"):
        w.head
    with quillmar.Writer(log_dir, RULES) as again:
        assert len(again) == 2


def test_with_block_closes_the_writer_when_the_block_raises(log_dir):
    with pytest.raises(KeyError, match="from the block"):
        with quillmar.Writer(log_dir, RULES) as w:
            w.request("user", "one")
            raise KeyError("from the block")
    with pytest.raises(RuntimeError, match=f"^{CLOSED}$"):
        len(w)
    with quillmar.Writer(log_dir, RULES) as again:
        assert len(again) == 2


def test_a_closed_writer_cannot_enter_a_with_block(log_dir):
    w = quillmar.Writer(log_dir, RULES)
    w.close()
    with pytest.raises(RuntimeError, match=f"^{CLOSED}$"):
        with w:
            pass


def test_close_inside_a_call_of_the_same_writer_is_refused(log_dir):
    class Closing:
        """A sequence whose reading closes the Writer that is reading it."""

        def __init__(self, w):
            self.w = w

        def __len__(self):
            return 1

        def __getitem__(self, k):
            self.w.close()
            return ZERO_ID

    with quillmar.Writer(log_dir, RULES) as w:
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            w.candidate("agent", TREE, derives_from=Closing(w))
        assert w.request("user", "still open").accepted


def unclosed_warnings(make_and_drop):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        make_and_drop()
        gc.collect()
    return [w for w in caught if issubclass(w.category, ResourceWarning)]


def test_a_writer_collected_while_open_warns_and_releases_the_directory(log_dir):
    def drop_open():
        w = quillmar.Writer(log_dir, RULES)
        w.request("user", "one")

    found = unclosed_warnings(drop_open)
    assert len(found) == 1
    assert str(found[0].message) == (
        f'unclosed Writer on the log directory "{log_dir}"; close it, or use it in a with block')
    with quillmar.Writer(log_dir, RULES) as again:
        assert len(again) == 2


@pytest.mark.parametrize("how", ["close", "with"])
def test_a_closed_writer_is_collected_without_a_warning(log_dir, how):
    def drop_closed():
        if how == "close":
            quillmar.Writer(log_dir, RULES).close()
        else:
            with quillmar.Writer(log_dir, RULES):
                pass

    assert unclosed_warnings(drop_closed) == []


def test_the_warning_turned_into_an_error_still_releases_the_directory(log_dir):
    script = textwrap.dedent("""
        import gc, sys, warnings, quillmar
        warnings.simplefilter("error", ResourceWarning)
        w = quillmar.Writer(sys.argv[1], sys.argv[2])
        del w
        gc.collect()
        quillmar.Writer(sys.argv[1], sys.argv[2]).close()
        print("reopened")
    """)
    out = subprocess.run([sys.executable, "-c", script, log_dir, RULES], capture_output=True, text=True, timeout=60)
    assert out.stdout.strip() == "reopened", out.stderr
    assert "ResourceWarning: unclosed Writer on the log directory" in out.stderr


# ---- fork ---------------------------------------------------------------------------------------


def test_a_forked_child_cannot_use_the_writer(log_dir):
    w = quillmar.Writer(log_dir, RULES)
    w.request("user", "before the fork")
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: report every call's outcome, then leave without Python's clean-up
        try:
            os.close(read_end)
            lines = []
            for name, call in MEMBERS.items():
                try:
                    call(w)
                    lines.append(f"{name}: no error")
                except Exception as e:  # noqa: BLE001 - reported to the parent
                    lines.append(f"{name}: {type(e).__name__}: {e}")
            try:
                quillmar.Writer(log_dir, RULES)
                lines.append("second writer: opened")
            except Exception as e:  # noqa: BLE001
                lines.append(f"second writer: {type(e).__name__}: {e}")
            w.close()  # gives back the child's copies of the handles only
            lines.append("closed")
            os.write(write_end, "\n".join(lines).encode())
        finally:
            os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        report = f.read().splitlines()
    os.waitpid(pid, 0)
    refused = (f"RuntimeError: this writer was opened by process {os.getpid()} and cannot be used in process {pid}; "
               "open a new writer in this process")
    assert report == [f"{name}: {refused}" for name in MEMBERS] + [f"second writer: LogLockedError: {LOCKED}", "closed"]
    # The parent's writer is whole: it holds the lock still, and goes on committing.
    with pytest.raises(quillmar.LogLockedError):
        quillmar.Writer(log_dir, RULES)
    assert w.request("user", "after the fork").accepted
    assert len(w) == 4
    w.close()
    with quillmar.Writer(log_dir, RULES) as again:
        assert [r.time for r in again.records] == [1, 2, 3, 4]


# ---- max_log_bytes ------------------------------------------------------------------------------


def frame(payload):
    return struct.pack(">I", len(payload)) + payload


def log_past_the_default_limit(log_dir):
    """A log of one commit, its Verdict's frame padded with whitespace (which a frame may end in)
    to just past 64 MiB."""
    with quillmar.Writer(log_dir, RULES) as w:
        w.request("user", "one")
    path = pathlib.Path(log_dir, "records.log")
    data = path.read_bytes()
    (first,) = struct.unpack(">I", data[:4])
    subject, verdict = data[: 4 + first], data[8 + first:]
    padded = subject + frame(verdict + b" " * (2**26 - len(data) + 1))
    path.write_bytes(padded)
    return len(padded)


def test_max_log_bytes_raises_the_limit(log_dir):
    size = log_past_the_default_limit(log_dir)
    assert size == 2**26 + 1
    with pytest.raises(quillmar.LogFullError) as excinfo:
        quillmar.Writer(log_dir, RULES)
    assert str(excinfo.value) == (f"cannot open log: log size of {size} bytes exceeds configured limit of "
                                  f"{2**26} bytes")
    with quillmar.Writer(log_dir, RULES, max_log_bytes=2**27) as w:
        assert len(w) == 2
        assert w.request("user", "two").accepted
    assert pathlib.Path(log_dir, "records.log").stat().st_size > size


def test_max_log_bytes_bounds_every_commit(log_dir):
    with quillmar.Writer(log_dir, RULES, max_log_bytes=4096) as w:
        committed = 0
        with pytest.raises(quillmar.LogFullError) as excinfo:
            while True:
                w.request("user", "objective number %d" % committed)
                committed += 1
        assert committed >= 1
        assert str(excinfo.value).startswith("commit failed: log size of ")
        assert str(excinfo.value).endswith(" bytes exceeds configured limit of 4096 bytes")
        # Refused before anything was written: the writer is not poisoned, the log holds whole commits.
        assert len(w) == 2 * committed
    assert pathlib.Path(log_dir, "records.log").stat().st_size <= 4096


@pytest.mark.parametrize(
    "args, kwargs, error",
    [
        pytest.param((), {"max_log_bytes": "4096"}, TypeError, id="str"),
        pytest.param((), {"max_log_bytes": True}, TypeError, id="bool"),
        pytest.param((), {"max_log_bytes": 4096.0}, TypeError, id="float"),
        pytest.param((), {"max_log_bytes": -1}, OverflowError, id="negative"),
        pytest.param((), {"max_log_bytes": 2**64}, OverflowError, id="past-64-bits"),
        pytest.param((None, 4096), {}, TypeError, id="positional"),
    ],
)
def test_max_log_bytes_argument(tmp_path, args, kwargs, error):
    log_dir = tmp_path / "log"
    with pytest.raises(error):
        quillmar.Writer(str(log_dir), RULES, *args, **kwargs)
    assert not log_dir.exists()


# ---- failures by cause --------------------------------------------------------------------------


def test_every_cause_is_a_runtime_error_of_the_module():
    for name, cls in CAUSES.items():
        assert issubclass(cls, RuntimeError), name
        assert cls.__module__ == "quillmar" and cls.__name__ == name
    assert len(set(CAUSES.values())) == 4


def flip_a_length_prefix_bit(log_dir, frame_index, bit):
    path = pathlib.Path(log_dir, "records.log")
    data = bytearray(path.read_bytes())
    at = 0
    for _ in range(frame_index):
        (n,) = struct.unpack(">I", data[at:at + 4])
        at += 4 + n
    data[at + bit // 8] ^= 0x80 >> (bit % 8)
    path.write_bytes(bytes(data))
    return at, bytes(data)


@pytest.mark.parametrize(
    "bit, reaches_past_the_end",
    [
        pytest.param(0, True, id="bit-0"),  # 2 GiB more: more than the log may hold
        pytest.param(7, True, id="bit-7"),
        pytest.param(16, True, id="bit-16"),  # 32 KiB more: past the end, a record behind it
        pytest.param(23, False, id="bit-23"),  # 256 bytes off: a frame that is not a record
        pytest.param(31, False, id="bit-31"),
    ],
)
def test_a_damaged_length_prefix_refuses_the_open_and_cuts_nothing(log_dir, bit, reaches_past_the_end):
    with quillmar.Writer(log_dir, RULES) as w:
        for i in range(15):
            w.request("user", f"objective {i}")
    offset, damaged = flip_a_length_prefix_bit(log_dir, 15, bit)  # the subject of the 8th commit
    expected = (f"cannot open log: record file is corrupt at byte offset {offset}: " if reaches_past_the_end
                else "cannot open log: I/O error: Failed to deserialize record: ")
    for _ in range(2):
        with pytest.raises(quillmar.LogCorruptError) as excinfo:
            quillmar.Writer(log_dir, RULES)
        assert str(excinfo.value).startswith(expected)
        assert pathlib.Path(log_dir, "records.log").read_bytes() == damaged
        assert not pathlib.Path(log_dir, ".intent").exists()


def test_a_verdict_that_cannot_be_sealed_is_reported_under_its_own_cause(log_dir):
    # An interrupted commit whose subject holds the last time with canonical bytes (2^53 - 1): its
    # Verdict, one later, has none. The open names that canonical failure, not an I/O or corruption
    # failure of the log.
    with quillmar.Writer(log_dir, RULES) as w:
        w.request("user", "late")
    path = pathlib.Path(log_dir, "records.log")
    data = path.read_bytes()
    (n,) = struct.unpack(">I", data[:4])
    subject = json.loads(data[4:4 + n])
    del subject["id"]
    subject["time"] = 2**53 - 1
    # Records hold ASCII member names, integers and ASCII strings: sorted keys and no whitespace
    # are their canonical form, and the id is the digest of the record without it.
    content = json.dumps(subject, sort_keys=True, separators=(",", ":")).encode()
    subject["id"] = list(hashlib.sha256(content).digest())
    payload = json.dumps(subject, sort_keys=True, separators=(",", ":")).encode()
    path.write_bytes(struct.pack(">I", len(payload)) + payload)
    with pytest.raises(RuntimeError) as excinfo:
        quillmar.Writer(log_dir, RULES)
    assert type(excinfo.value) is RuntimeError
    assert str(excinfo.value) == ("cannot open log: JSON error: integer 9007199254740992 exceeds the I-JSON "
                                  "safe range required by JCS")
    assert path.read_bytes() == struct.pack(">I", len(payload)) + payload


POISON = textwrap.dedent("""
    import os, resource, signal, sys, quillmar
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    w = quillmar.Writer(sys.argv[1], sys.argv[2])
    w.request("user", "one")
    # No file of this process may grow past 1000 bytes: the intent (a few hundred) still fits, the
    # record file (already longer) takes no more.
    resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))
    for attempt in range(2):
        try:
            w.request("user", "two")
        except RuntimeError as e:
            print(type(e).__name__, e, sep=": ")
""")


def test_a_commit_that_fails_half_way_poisons_the_writer(log_dir):
    out = subprocess.run([sys.executable, "-c", POISON, log_dir, RULES], capture_output=True, text=True, timeout=60)
    first, second = out.stdout.splitlines()
    assert first.startswith("RuntimeError: commit failed: I/O error: write "), out.stdout
    assert second == ("WriterPoisonedError: commit failed: a commit entered its durable phase but did not finish; "
                      "drop and reopen the writer")
    with quillmar.Writer(log_dir, RULES) as w:  # the reopen repairs the log
        assert len(w) in (2, 4)
        assert w.request("user", "three").accepted


def test_a_record_file_renamed_away_refuses_the_commit(log_dir):
    with quillmar.Writer(log_dir, RULES) as w:
        w.request("user", "one")
        os.rename(os.path.join(log_dir, "records.log"), os.path.join(log_dir, "records.old"))
        before = pathlib.Path(log_dir, "records.old").read_bytes()
        with pytest.raises(RuntimeError) as excinfo:
            w.request("user", "two")
        assert type(excinfo.value) is RuntimeError
        assert str(excinfo.value) == ("commit failed: records.log is no longer the file this writer opened "
                                      "(renamed, removed or replaced); nothing was written; reopen the log")
        assert pathlib.Path(log_dir, "records.old").read_bytes() == before
        assert len(w) == 2


@pytest.mark.parametrize("what", ["symlink", "fifo"])
def test_a_record_file_that_is_not_a_regular_file_refuses_the_open(tmp_path, what):
    log_dir = tmp_path / "log"
    log_dir.mkdir()
    target = tmp_path / "elsewhere"
    if what == "symlink":
        target.write_bytes(b"precious")
        (log_dir / "records.log").symlink_to(target)
    else:
        os.mkfifo(log_dir / "records.log")
    with pytest.raises(RuntimeError, match=r"^cannot open log: I/O error: open .*records\.log: a (symbolic link|FIFO), "
                                           r"not a regular file"):
        quillmar.Writer(str(log_dir), RULES)
    if what == "symlink":
        assert target.read_bytes() == b"precious"


# ---- signatures of rejected records -------------------------------------------------------------

AGENT_SEED = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"
USER_SEED = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"


def signed_log(log_dir):
    """Three signed subjects: accepted, rejected before the signature check (a Provider's Request),
    and an unsigned one accepted; returns the Writer's records and the receipt."""
    with quillmar.Writer(log_dir, RULES, {"agent": AGENT_SEED, "user": USER_SEED}) as w:
        assert w.request("user", "signed and accepted").accepted
        rejected = w.request("agent", "signed, rejected on its role")
        assert not rejected.accepted and rejected.reason is not None
        return w.records, w.receipt()


def test_only_an_accepted_signature_is_shown_as_verified(log_dir):
    records, receipt = signed_log(log_dir)
    subjects = [r for r in records if r.kind != "Verdict"]
    assert [(r.signed, r.signature_verified) for r in subjects] == [(True, True), (True, False)]
    assert all(not r.signature_verified for r in records if r.kind == "Verdict")
    # A receipt read is not validated: no signature in it is shown as verified.
    assert [r.signature_verified for r in quillmar.read(receipt).records] == [False] * len(records)


@requires_cli
@pytest.mark.cli
def test_show_says_a_rejected_records_signature_is_not_verified(log_dir):
    records, receipt = signed_log(log_dir)
    out = run_cli("show", "-", stdin=receipt)
    assert out.returncode == 0, out.stderr
    # The report's four lines and a blank one, then one line per subject, its Verdict folded in.
    lines = out.stdout.decode().splitlines()[5:]
    assert len(lines) == 2
    accepted, rejected = lines
    assert "  accepted  " in accepted and "  verified  " in accepted and "not verified" not in accepted
    assert "  rejected: " in rejected and "  signature not verified  " in rejected
    # The columns keep the lines aligned: both short ids start in the same column.
    assert len({line.index(record.id[:12]) for line, record in zip(lines, records[::2])}) == 1
