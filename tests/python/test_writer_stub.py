"""The type stub's entries for Writer and Commit: the module's docstrings are the stub's, and the
stub declares exactly the members the classes have."""

import ast
import pathlib

import pytest

import quillmar

STUB_PATH = pathlib.Path(quillmar.__file__).with_name("__init__.pyi")
SOURCE_STUB = pathlib.Path(__file__).resolve().parents[2] / "python" / "quillmar" / "__init__.pyi"


def stub_classes():
    path = STUB_PATH if STUB_PATH.exists() else SOURCE_STUB
    tree = ast.parse(path.read_text(encoding="utf-8"))
    return {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}


def members(cls_node):
    return {n.name: n for n in cls_node.body if isinstance(n, ast.FunctionDef) and not n.name.startswith("_")}


@pytest.mark.parametrize("name", ["Writer", "Commit"])
def test_class_docstring_is_the_stubs(name):
    assert getattr(quillmar, name).__doc__ == ast.get_docstring(stub_classes()[name])


@pytest.mark.parametrize("name", ["Writer", "Commit"])
def test_stub_declares_exactly_the_public_members(name):
    runtime = {m for m in dir(getattr(quillmar, name)) if not m.startswith("_")}
    assert set(members(stub_classes()[name])) == runtime


@pytest.mark.parametrize(
    "cls, member",
    [(c, m) for c in ["Writer", "Commit"] for m in sorted(members(stub_classes()[c]))],
)
def test_member_docstring_is_the_stubs(cls, member):
    runtime = getattr(quillmar, cls).__dict__[member]
    assert runtime.__doc__ == ast.get_docstring(members(stub_classes()[cls])[member])


def test_writer_has_a_length_and_commit_has_none():
    assert hasattr(quillmar.Writer, "__len__")
    assert not hasattr(quillmar.Commit, "__len__")


def test_wheel_ships_the_stub_in_the_typed_package():
    import importlib.metadata

    try:
        files = {str(f): f for f in importlib.metadata.distribution("quillmar").files or []}
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("quillmar is imported from a build tree, not an installed wheel")
    # The package carries its types (PEP 561): a stub for the extension's names beside the Python
    # files, marked by py.typed; no separate stub package, which type checkers would prefer.
    assert "quillmar/py.typed" in files
    assert pathlib.Path(files["quillmar/__init__.pyi"].locate()).read_text() == SOURCE_STUB.read_text()
    assert not any(name.startswith("quillmar-stubs/") for name in files)
