"""`quillmar manifest`: directory manifests checked against a computation made here, from scratch."""

import hashlib
import json
import os
import pathlib
import shutil
import socket

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from cli_tool import CLI, requires_cli, run

EMPTY_MANIFEST_HASH = "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"


# The command-line tests: `make test` runs them again against the sanitizer build of the command.
pytestmark = [requires_cli, pytest.mark.cli]



def independent_entries(root):
    """{path: (mode, sha256 hex)} by our own walk: .git skipped, links not followed."""
    entries = {}
    pending = [(pathlib.Path(root), "")]
    while pending:
        directory, prefix = pending.pop()
        for name in sorted(os.listdir(directory)):
            if name == ".git":
                continue
            rel = f"{prefix}/{name}" if prefix else name
            full = directory / name
            if full.is_symlink():
                target = os.readlink(full)
                entries[rel] = ("120000", hashlib.sha256(target.encode("utf-8")).hexdigest())
            elif full.is_dir():
                pending.append((full, rel))
            else:
                entries[rel] = ("100644", hashlib.sha256(full.read_bytes()).hexdigest())
    return entries


def independent_hash(root):
    manifest = {path: {"mode": mode, "sha256": digest} for path, (mode, digest) in independent_entries(root).items()}
    text = json.dumps(manifest, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def manifest_hash(root):
    out = run("manifest", root)
    assert out.returncode == 0, out.stderr
    assert out.stderr == b""
    lines = out.stdout.decode().splitlines()
    assert len(lines) == 1
    return lines[0]


def listed(root):
    out = run("manifest", root, "--list")
    assert out.returncode == 0, out.stderr
    *entry_lines, last = out.stdout.decode().split("\n")[:-1]
    entries = {}
    order = []
    for line in entry_lines:
        mode, digest, path = line.split(" ", 2)
        if path.startswith('"'):  # quoted: it holds a control character or starts with a quote
            path = json.loads(path)
        assert path not in entries
        entries[path] = (mode, digest)
        order.append(path)
    return entries, last, order


def make_tree(root):
    """Files, nested directories, links, .git and .gitignore, an empty directory."""
    root = pathlib.Path(root)
    (root / "src" / "pkg" / "deep").mkdir(parents=True)
    (root / "src" / "main.py").write_text("print('hi')\n")
    (root / "src" / "pkg" / "__init__.py").write_bytes(b"")
    (root / "src" / "pkg" / "deep" / "data.bin").write_bytes(bytes(range(256)) * 4099)  # crosses 1 MiB
    (root / "README.md").write_text("# tree\n")
    (root / ".gitignore").write_text("*.o\n")
    (root / ".git" / "objects").mkdir(parents=True)
    (root / ".git" / "HEAD").write_text("ref: refs/heads/main\n")
    (root / "src" / "pkg" / ".git").write_text("gitdir: ../../.git/modules/pkg\n")
    (root / ".github").mkdir()
    (root / ".github" / "ci.yml").write_text("on: push\n")
    (root / "empty" / "nested-empty").mkdir(parents=True)
    os.symlink("src/main.py", root / "entry")
    os.symlink("../outside/of/the/tree", root / "src" / "dangling")
    os.symlink("src", root / "srclink")  # a link to a directory is hashed, not walked


def test_generated_tree_matches_the_independent_manifest(tmp_path):
    make_tree(tmp_path)
    expected = independent_entries(tmp_path)
    assert "srclink" in expected and expected["srclink"][0] == "120000"
    assert ".gitignore" in expected and ".github/ci.yml" in expected
    assert not any(p == ".git" or p.startswith(".git/") or "/.git" in p for p in expected)

    entries, last, order = listed(tmp_path)
    assert entries == expected
    assert order == sorted(order), "--list prints entries in manifest order"
    assert last == independent_hash(tmp_path)
    assert manifest_hash(tmp_path) == last


def test_edits_renames_and_link_versus_file(tmp_path):
    make_tree(tmp_path)
    base = manifest_hash(tmp_path)
    cases = [
        ("edit a byte", lambda r: (r / "src" / "main.py").write_text("print('ho')\n")),
        ("rename", lambda r: (r / "README.md").rename(r / "README")),
        ("link replaced by a file with the target text", lambda r: ((r / "entry").unlink(), (r / "entry").write_text("src/main.py"))),
        ("new empty file", lambda r: (r / "empty" / "now-a-file").write_bytes(b"")),
    ]
    for what, change in cases:
        shutil.rmtree(tmp_path)
        tmp_path.mkdir()
        make_tree(tmp_path)
        change(tmp_path)
        got = manifest_hash(tmp_path)
        assert got != base, what
        assert got == independent_hash(tmp_path), what
    # Changes below .git and new empty directories change nothing.
    shutil.rmtree(tmp_path)
    tmp_path.mkdir()
    make_tree(tmp_path)
    (tmp_path / ".git" / "objects" / "ab").write_text("x")
    (tmp_path / "another" / "empty").mkdir(parents=True)
    assert manifest_hash(tmp_path) == base


def test_empty_trees(tmp_path):
    (tmp_path / "a").mkdir()
    assert manifest_hash(tmp_path / "a") == EMPTY_MANIFEST_HASH
    (tmp_path / "a" / "b" / "c").mkdir(parents=True)
    (tmp_path / "a" / ".git").mkdir()
    (tmp_path / "a" / ".git" / "config").write_text("[core]\n")
    assert manifest_hash(tmp_path / "a") == EMPTY_MANIFEST_HASH


def test_fifo_is_refused_without_hanging(tmp_path):
    make_tree(tmp_path)
    os.mkfifo(tmp_path / "src" / "pipe")
    out = run("manifest", tmp_path)  # would block forever if the FIFO were opened for reading
    assert out.returncode == 1
    assert out.stdout == b""
    assert out.stderr.decode() == (
        f"quillmar: cannot walk tree {tmp_path}: cannot hash {tmp_path}/src/pipe: "
        "a FIFO is not a regular file, directory or symbolic link\n"
    )


def test_socket_is_refused(tmp_path):
    path = tmp_path / "s"
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.bind(str(path))
        out = run("manifest", tmp_path)
    assert out.returncode == 1
    assert f"cannot hash {path}: a socket is not" in out.stderr.decode()


# Each name with the path as the message shows it: bytes that are not UTF-8 as \xNN, control
# characters escaped, so the message is one line of text whatever the name holds.
@pytest.mark.parametrize(
    "name, shown",
    [
        (b"latin1-\xe9", "latin1-\\xe9"),
        (b"overlong-\xc0\xaf", "overlong-\\xc0\\xaf"),
        (b"surrogate-\xed\xa0\x80", "surrogate-\\xed\\xa0\\x80"),
        (b"esc-\x1b[2J\xff", "esc-\\u001b[2J\\xff"),
        (b"line\nquillmar: forged\xff", "line\\u000aquillmar: forged\\xff"),
    ],
)
def test_non_utf8_names_are_refused_naming_the_path(tmp_path, name, shown):
    (tmp_path / "ok.txt").write_text("fine")
    with open(os.path.join(os.fsencode(tmp_path), name), "wb") as f:
        f.write(b"x")
    out = run("manifest", tmp_path)
    assert out.returncode == 1
    assert out.stderr.decode() == (
        f"quillmar: cannot walk tree {tmp_path}: non-UTF-8 path is not representable in a manifest: {tmp_path}/{shown}\n"
    )


def test_non_utf8_link_target_is_refused(tmp_path):
    os.symlink(b"target-\xff", os.path.join(os.fsencode(tmp_path), b"link"))
    out = run("manifest", tmp_path)
    assert out.returncode == 1
    assert out.stderr.decode().endswith(f": non-UTF-8 path is not representable in a manifest: {tmp_path}/link\n")


def test_long_link_target(tmp_path):
    target = "segment/" * 500
    os.symlink(target, tmp_path / "long")
    entries, last, _ = listed(tmp_path)
    assert entries == {"long": ("120000", hashlib.sha256(target.encode()).hexdigest())}
    assert last == independent_hash(tmp_path)


def test_special_characters_in_names(tmp_path):
    names = ['quote"d', '"leading quote', "back\\slash", "tab\there", "new\nline", "caf\u00e9", "\u00a0nbsp", "ctl\x1f", "del\x7f"]
    for name in names:
        (tmp_path / name).write_text(name)
    assert manifest_hash(tmp_path) == independent_hash(tmp_path)
    entries, last, _ = listed(tmp_path)
    assert entries == independent_entries(tmp_path)
    assert last == independent_hash(tmp_path)
    # Only paths that would break a line, or look quoted, are quoted.
    raw = run("manifest", tmp_path, "--list").stdout.decode().split("\n")
    assert any(line.endswith(' "new\\nline"') for line in raw)
    assert any(line.endswith(' "\\"leading quote"') for line in raw)
    assert any(line.endswith(' quote"d') for line in raw)


def test_missing_directory_and_file_argument(tmp_path):
    (tmp_path / "f").write_text("x")
    cases = [
        (tmp_path / "missing", "No such file or directory"),
        (tmp_path / "f", "Not a directory"),
    ]
    for path, reason in cases:
        out = run("manifest", path)
        assert out.returncode == 2  # the file system failed the walk: an I/O error
        assert out.stderr.decode() == f"quillmar: cannot walk tree {path}: cannot open directory {path}: {reason}\n"


@pytest.mark.parametrize("args", [[], ["a", "b"], ["--bogus", "a"], ["a", "--lis"]])
def test_usage_errors_exit_2(args):
    out = run("manifest", *args)
    assert out.returncode == 2
    assert b"usage" in out.stderr


NAMES = st.text(alphabet="abcXYZ019._- ", min_size=1, max_size=8).filter(lambda n: n not in (".", ".."))
CONTENT = st.binary(max_size=300)
TREES = st.recursive(
    st.one_of(CONTENT, st.builds(lambda t: ("link", t), st.text(alphabet="ab/._", min_size=1, max_size=12))),
    lambda children: st.dictionaries(st.one_of(NAMES, st.just(".git"), st.just(".gitx")), children, max_size=5),
    max_leaves=20,
)


def build(path, node):
    if isinstance(node, dict):
        path.mkdir()
        for name, child in node.items():
            build(path / name, child)
    elif isinstance(node, tuple):
        os.symlink(node[1], path)
    else:
        path.write_bytes(node)


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(tree=st.dictionaries(NAMES, TREES, max_size=6))
def test_random_trees_match_the_independent_manifest(tmp_path_factory, tree):
    root = tmp_path_factory.mktemp("tree")
    shutil.rmtree(root)
    build(root, tree)
    entries, last, _ = listed(root)
    assert entries == independent_entries(root)
    assert last == independent_hash(root)
