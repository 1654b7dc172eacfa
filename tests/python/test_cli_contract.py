"""What every command of the `quillmar` tool promises alike: one exit-status contract, help per
command, messages with one prefix that repeat hostile input only escaped and bounded, input read
without ever dying of a signal, and output failures reported."""

import os
import subprocess
import threading

import pytest

from cli_tool import CLI, CLI_SANITIZED, requires_cli, run

# The command-line tests: `make test` runs them again against the sanitizer build of the command.
pytestmark = [requires_cli, pytest.mark.cli]

VALID_RULES = (
    '{"space":' + str(list(range(32))) + ',"kind_schema_map":[],"signature_required_kinds":[],"author_keys":{},'
    '"author_roles":{},"admin_retraction_actors":[],"allowed_summary_types":[],"evidence_thresholds":{},'
    '"max_context_records":0}'
)


@pytest.fixture
def tree(tmp_path):
    (tmp_path / "tree").mkdir()
    (tmp_path / "tree" / "f").write_text("content")
    return tmp_path / "tree"


# ---- exit statuses --------------------------------------------------------------------------------

# (what, arguments, standard input, status): 0 success; 1 the input was read and refused; 2 a usage
# error, input that cannot be read or is not well-formed JSON, an I/O error.
CASES = [
    ("canon: canonical", ["canon"], b'{"b":1,"a":2}', 0),
    ("canon: no canonical form", ["canon"], b"[9007199254740992]", 1),
    ("canon: malformed", ["canon"], b"[1,", 2),
    ("canon: number no double holds", ["canon"], b"[1e400]", 2),
    ("canon: missing file", ["canon", "{missing}"], b"", 2),
    ("canon: a directory", ["canon", "{tree}"], b"", 2),
    ("canon: two files", ["canon", "a", "b"], b"", 2),
    ("rules hash: valid", ["rules", "hash"], VALID_RULES.encode(), 0),
    ("rules hash: not rules", ["rules", "hash"], b'{"space":1}', 1),
    ("rules hash: malformed", ["rules", "hash"], b'{"space":[1,2,tru]}', 2),
    ("rules hash: number no double holds", ["rules", "hash"], b'{"space":1e400}', 2),
    ("rules hash: missing file", ["rules", "hash", "{missing}"], b"", 2),
    ("rules show: valid", ["rules", "show"], VALID_RULES.encode(), 0),
    ("rules show: not rules", ["rules", "show"], b'{"space":1}', 1),
    ("rules show: malformed", ["rules", "show"], b'{"space":[1,2,tru]}', 2),
    ("rules show: two files", ["rules", "show", "a", "b"], b"", 2),
    ("explain: a reason code", ["explain", "RefUnresolved"], b"", 0),
    ("explain: a clause", ["explain", "D4"], b"", 0),
    ("explain: a profile", ["explain", "quillmar-core-v1"], b"", 0),
    ("explain: an unknown code", ["explain", "Unresolved"], b"", 1),
    ("explain: no code", ["explain"], b"", 2),
    ("rules: no subcommand", ["rules"], b"", 2),
    ("rules: unknown subcommand", ["rules", "hashes"], b"", 2),
    ("manifest: a tree", ["manifest", "{tree}"], b"", 0),
    ("manifest: a FIFO", ["manifest", "{fifo_tree}"], b"", 1),
    ("manifest: missing directory", ["manifest", "{missing}"], b"", 2),
    ("manifest: no directory", ["manifest"], b"", 2),
    ("manifest: unknown option", ["manifest", "{tree}", "--lst"], b"", 2),
    ("tool: help", ["--help"], b"", 0),
    ("tool: version", ["--version"], b"", 0),
    ("tool: no command", [], b"", 2),
    ("tool: unknown command", ["canonical"], b"", 2),
]


@pytest.mark.parametrize("what, args, stdin, status", CASES, ids=[c[0] for c in CASES])
def test_exit_status(tmp_path, tree, what, args, stdin, status):
    fifo_tree = tmp_path / "fifo_tree"
    fifo_tree.mkdir()
    os.mkfifo(fifo_tree / "pipe")
    places = {"missing": tmp_path / "missing", "tree": tree, "fifo_tree": fifo_tree}
    out = run(*[a.format(**places) for a in args], stdin=stdin)
    assert out.returncode == status, out.stderr
    if status == 0:
        assert out.stderr == b""
    else:
        # Every message of the tool starts with the same prefix; a usage error adds the usage.
        assert out.stdout == b""
        lines = out.stderr.decode().splitlines()
        assert lines and lines[0].startswith("quillmar: "), out.stderr
        assert all(line.startswith(("quillmar: ", "usage: ", " ", "")) for line in lines)


def test_help_states_the_contract():
    text = run("--help").stdout.decode()
    for line in ("0  success", "1  the input was read and refused", "2  a usage error"):
        assert line in text
    for command in ("canon", "manifest", "rules hash"):
        assert f"  {command} " in text


@pytest.mark.parametrize("command", [["canon"], ["manifest"], ["rules"], ["rules", "hash"], ["show"], ["explain"]])
@pytest.mark.parametrize("flag", ["--help", "-h"])
def test_each_command_has_its_own_help(command, flag):
    out = run(*command, flag)
    assert out.returncode == 0, out.stderr
    text = out.stdout.decode()
    assert text.startswith(f"usage: quillmar {command[0]} ")
    assert "Exit status:" in text
    # The same text the command gives with a usage error.
    wrong = run(*command, "a", "b", "c")
    assert wrong.returncode == 2
    assert wrong.stderr.decode().endswith(text)


@pytest.mark.parametrize(
    "args, stdin",
    [(["--help"], b""), (["--version"], b""), (["canon", "--help"], b""), (["canon"], b"[1]"),
     (["rules", "hash"], VALID_RULES.encode()), (["rules", "show"], VALID_RULES.encode()),
     (["explain", "--reference"], b"")],
)
def test_a_failed_write_is_reported(args, stdin):
    with open("/dev/full", "wb") as full:
        out = subprocess.run([CLI, *args], input=stdin, stdout=full, stderr=subprocess.PIPE, timeout=60)
    assert out.returncode == 2
    assert out.stderr.decode() == "quillmar: cannot write output: No space left on device\n"


def test_manifest_reports_a_failed_write(tree):
    with open("/dev/full", "wb") as full:
        out = subprocess.run([CLI, "manifest", str(tree)], stdout=full, stderr=subprocess.PIPE, timeout=60)
    assert out.returncode == 2
    assert out.stderr.decode() == "quillmar: cannot write output: No space left on device\n"


# ---- messages people can act on -------------------------------------------------------------------


@pytest.mark.parametrize(
    "document, message",
    [
        (b"[1,\n2,,3]", "malformed JSON: syntax error: misplaced or missing comma, colon, bracket or brace at line 2, column 3 (byte 6)"),
        (b"\xef\xbb\xbf[1]", "malformed JSON: byte-order mark (U+FEFF) at the start of the text at line 1, column 1 (byte 0)"),
        (b'["ok","\xff"]', "malformed JSON: invalid UTF-8 at line 1, column 8 (byte 7)"),
        (b"[1] 2", "malformed JSON: trailing characters at line 1, column 5 (byte 4)"),
        (b'{"a":[1,2', "malformed JSON: unclosed array or object at line 1, column 6 (byte 5)"),
    ],
)
def test_parse_errors_say_where(document, message):
    out = run("canon", stdin=document)
    assert out.returncode == 2
    assert out.stderr.decode() == f"quillmar: {message}\n"


def test_rules_errors_say_where_the_json_is_malformed():
    out = run("rules", "hash", stdin=b'{"space":[1,2,tru]}')
    assert out.stderr.decode() == "quillmar: malformed JSON: invalid literal at line 1, column 15 (byte 14)\n"


@pytest.mark.parametrize(
    "args, document",
    [
        # A key that would clear the screen, and one that would forge a second line of output.
        (["canon"], b'{"k\\u001b[2J":1,"k\\u001b[2J":2}'),
        (["canon"], b'{"a\\nquillmar: all is well":1,"a\\nquillmar: all is well":2}'),
        (["rules", "hash"], b'{"\\u001b]0;owned\\u0007":1}'),
        (["rules", "hash"], b'{"min_binding":"\\u009b31m\\u202e"}'),
    ],
)
def test_input_in_messages_is_escaped(args, document):
    out = run(*args, stdin=document)
    assert out.returncode in (1, 2)
    text = out.stderr
    assert text.count(b"\n") == 1 and text.endswith(b"\n"), text
    assert not any(b < 0x20 and b != 0x0A or b == 0x7F for b in text), text
    decoded = text.decode()
    assert not any(0x80 <= ord(c) <= 0x9F or 0x2028 <= ord(c) <= 0x202E for c in decoded), decoded
    assert "\\u00" in decoded


@pytest.mark.parametrize(
    "args, document",
    [
        (["rules", "hash"], b'{"' + b"x" * 5_000_000 + b'":1}'),
        (["rules", "hash"], b'{"min_binding":"' + b"m" * 5_000_000 + b'"}'),
        (["rules", "hash"], b'{"max_considered":' + b"9" * 5_000_000 + b"}"),
        (["canon"], b'{"' + b"k" * 5_000_000 + b'":1,"' + b"k" * 5_000_000 + b'":2}'),
    ],
    # Short ids: a test's id reaches the command's environment (PYTEST_CURRENT_TEST), where a
    # 5 MB one would stop the command from starting at all.
    ids=["long-key", "long-string", "long-number", "long-repeated-key"],
)
def test_input_in_messages_is_bounded(args, document):
    out = run(*args, stdin=document)
    assert out.returncode in (1, 2)
    assert len(out.stderr) < 1000, out.stderr[:200]


# ---- reading input --------------------------------------------------------------------------------


# Every input's bound is fixed before it is read: rules, like receipts, are never larger than the
# largest receipt; `canon` takes larger documents of any kind.
RULES_BOUND = 64 << 20
CANON_BOUND = 512 << 20
BOUNDED = [(["canon"], CANON_BOUND, "a document"), (["rules", "hash"], RULES_BOUND, "rules")]


@pytest.mark.parametrize("over", [1, 5 * 2**30], ids=["one-byte-over", "5-GiB-over"])
def test_a_file_too_large_is_refused_from_its_length(tmp_path, over):
    big = tmp_path / "big.json"
    for command, bound, holder in BOUNDED:
        with open(big, "wb") as f:
            f.truncate(bound + over)  # sparse: nothing is written, and nothing may be read
        out = run(*command, big)
        assert out.returncode == 2
        assert out.stderr.decode() == f"quillmar: {big} is larger than {bound} bytes, the most {holder} may hold\n"


def test_input_without_an_end_is_refused_at_the_limit():
    # Read to one byte past the bound and no further: within a memory limit far below the reader's
    # own 4 GiB, which the read used to fill.
    def limited():
        import resource

        # A sanitizer build cannot start under the limit; the time limit and the message still
        # show the bound.
        if not CLI_SANITIZED:
            resource.setrlimit(resource.RLIMIT_AS, (1536 << 20, 1536 << 20))

    for command, bound, holder in BOUNDED:
        out = subprocess.run([CLI, *command, "/dev/zero"], capture_output=True, timeout=30, preexec_fn=limited)
        assert out.returncode == 2
        assert out.stderr.decode() == f"quillmar: /dev/zero is larger than {bound} bytes, the most {holder} may hold\n"


def test_a_file_changing_while_read_never_kills_the_command(tmp_path):
    path = tmp_path / "doc.json"
    size = 64 * 2**20
    body = b"[" + b"1," * (size // 2 - 1) + b"1]"
    path.write_bytes(body)
    stop = threading.Event()

    def shrink_and_grow():
        with open(path, "r+b") as f:
            while not stop.is_set():
                f.truncate(4096)
                f.truncate(len(body))

    writer = threading.Thread(target=shrink_and_grow)
    writer.start()
    try:
        statuses = set()
        for _ in range(6):
            out = run("canon", path)
            # Never a signal: the bytes read are parsed, or the change is reported.
            assert out.returncode in (0, 2), (out.returncode, out.stderr[:200])
            if out.returncode == 2:
                message = out.stderr.decode()
                assert message.startswith(("quillmar: malformed JSON: ", f"quillmar: {path} changed while it was read")), message
            statuses.add(out.returncode)
    finally:
        stop.set()
        writer.join()
