"""The module frame: import, version, the read-only classes, the type stub, the abi3 build and the
command-line tool installed beside the module."""

import ast
import importlib.machinery
import importlib.metadata
import importlib.util
import inspect
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig

import pytest

import quillmar

VERSION = "0.11.0"
# The package quillmar re-exports the names of its extension module quillmar._quillmar.
MODULE_PATH = pathlib.Path(quillmar._quillmar.__file__)
STUB_PATH = pathlib.Path(quillmar.__file__).with_name("__init__.pyi")


def installed_distribution():
    try:
        return importlib.metadata.distribution("quillmar")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("quillmar is imported from a build tree, not an installed wheel")


# ---- module -------------------------------------------------------------------------------------


def test_version_is_the_release_version():
    assert quillmar.__version__ == VERSION


def test_wheel_metadata_version_matches_module_version():
    assert installed_distribution().version == quillmar.__version__


def test_module_docstring_says_what_the_module_is():
    doc = quillmar.__doc__
    assert doc is not None
    summary, _, body = doc.partition("\n\n")
    assert summary == "A tamper-evident decision log for AI agent runs."
    assert "record" in body and "receipt" in body
    # It names the entry points the module has.
    for name in public_names(quillmar) - {"__version__"}:
        assert name in doc, name


def test_package_names_are_the_extensions_own():
    assert quillmar.__name__ == "quillmar"
    assert isinstance(quillmar._quillmar.__spec__.loader, importlib.machinery.ExtensionFileLoader)
    assert MODULE_PATH.parent == pathlib.Path(quillmar.__file__).parent
    # Every public name is the extension's object itself, listed in __all__, and its classes
    # belong to the module quillmar.
    assert set(quillmar.__all__) == public_names(quillmar) | {"__version__"}
    for name in quillmar.__all__:
        assert getattr(quillmar, name) is getattr(quillmar._quillmar, name), name
        if isinstance(getattr(quillmar, name), type):
            assert getattr(quillmar, name).__module__ == "quillmar", name
    assert quillmar.__doc__ == quillmar._quillmar.__doc__


def test_importing_the_package_imports_no_framework():
    probe = (
        "import sys, quillmar\n"
        "print(sorted(m for m in sys.modules if m.split('.')[0] in ('opentelemetry', 'agents', 'openai')))"
    )
    run = subprocess.run([sys.executable, "-I", "-c", probe], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "[]"


def test_reimport_builds_a_working_module_again():
    # Multi-phase initialisation: a second load runs the execution step on a fresh module object.
    spec = importlib.util.spec_from_file_location("quillmar._quillmar", MODULE_PATH)
    again = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(again)
    assert again is not quillmar
    assert again.__version__ == VERSION
    assert again.Record is not quillmar.Record
    with pytest.raises(TypeError, match=r"^cannot create 'quillmar\.Record' instances$"):
        again.Record()


# ---- Record: no constructor, final, immutable ---------------------------------------------------

RECORD_CONSTRUCTOR_MESSAGE = "cannot create 'quillmar.Record' instances"


@pytest.mark.parametrize(
    "construct",
    [
        pytest.param(lambda R: R(), id="no-arguments"),
        pytest.param(lambda R: R("0" * 64), id="positional-argument"),
        pytest.param(lambda R: R(id="0" * 64, kind="Request"), id="keyword-arguments"),
    ],
)
def test_record_cannot_be_constructed(construct):
    with pytest.raises(TypeError) as excinfo:
        construct(quillmar.Record)
    assert str(excinfo.value) == RECORD_CONSTRUCTOR_MESSAGE


# The classes without a constructor have no `__new__` of their own: reaching for one finds
# object's, which refuses them too, naming the class.
@pytest.mark.parametrize("name", ["Record", "Commit", "Report", "Receipt", "Batch"])
@pytest.mark.parametrize(
    "construct",
    [
        pytest.param(lambda C: C.__new__(C), id="explicit-__new__"),
        pytest.param(lambda C: object.__new__(C), id="object.__new__"),
    ],
)
def test_classes_cannot_be_made_around_the_call(name, construct):
    cls = getattr(quillmar, name)
    assert "__new__" not in vars(cls)
    with pytest.raises(TypeError, match=rf"quillmar\.{name}\b"):
        construct(cls)


def test_record_cannot_be_subclassed():
    with pytest.raises(TypeError, match="not an acceptable base type"):
        type("Derived", (quillmar.Record,), {})


@pytest.mark.parametrize(
    "change",
    [
        pytest.param(lambda R: setattr(R, "extra", 1), id="add-attribute"),
        pytest.param(lambda R: setattr(R, "id", property(lambda self: "forged")), id="replace-getter"),
        pytest.param(lambda R: delattr(R, "kind"), id="delete-getter"),
        pytest.param(lambda R: setattr(R, "__repr__", lambda self: "forged"), id="replace-repr"),
    ],
)
def test_record_class_is_immutable(change):
    before = dict(quillmar.Record.__dict__)
    with pytest.raises(TypeError, match="immutable type 'quillmar.Record'"):
        change(quillmar.Record)
    assert dict(quillmar.Record.__dict__) == before


def test_record_belongs_to_the_module():
    assert quillmar.Record.__module__ == "quillmar"
    assert quillmar.Record.__name__ == "Record"
    assert quillmar.Record.__qualname__ == "Record"


def test_record_instances_carry_no_attribute_dict():
    # Without a __dict__ an instance cannot gain attributes, and the getters are its only data.
    assert quillmar.Record.__dictoffset__ == 0
    assert "__dict__" not in quillmar.Record.__dict__


# ---- Record: attributes and docstrings ----------------------------------------------------------

def public_names(obj):
    # Submodules (quillmar.otel once imported) are the package's, not names it exports.
    return {name for name in dir(obj) if not name.startswith("_") and not inspect.ismodule(getattr(obj, name))}


RECORD_ATTRIBUTES = ["id", "kind", "time", "author_id", "author_type", "signed", "signature_verified", "evidence",
                     "schema", "refs", "payload_json"]


def test_record_has_exactly_its_attributes():
    assert public_names(quillmar.Record) == set(RECORD_ATTRIBUTES)


@pytest.mark.parametrize("name", RECORD_ATTRIBUTES)
def test_record_attribute_is_a_read_only_getter_with_the_stubs_docstring(name):
    descriptor = quillmar.Record.__dict__[name]
    assert inspect.isgetsetdescriptor(descriptor)
    assert descriptor.__doc__ == stub_docstrings()[f"Record.{name}"]


def test_record_docstring_names_the_enum_fields():
    doc = " ".join(quillmar.Record.__doc__.split())
    assert doc.startswith("One record in a receipt. A read-only view;")
    for field in ("`kind`", "`author_type`", "`evidence`", "each ref's `type`"):
        assert field in doc
    assert "variant names" in doc
    # A class docstring opening with "Record(" would be read as a constructor signature.
    assert quillmar.Record.__text_signature__ is None


# ---- type stub ----------------------------------------------------------------------------------


def stub_tree():
    if not STUB_PATH.exists():
        pytest.fail(f"type stub not installed beside the module: {STUB_PATH}")
    return ast.parse(STUB_PATH.read_text(encoding="utf-8"))


def stub_docstrings():
    """The docstrings of the type stub, the one place they are written for people to read:
    "" for the module, then "Class" and "Class.member"."""
    tree = stub_tree()
    docs = {"": ast.get_docstring(tree)}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            docs[node.name] = ast.get_docstring(node)
            for member in node.body:
                if isinstance(member, ast.FunctionDef):
                    docs[f"{node.name}.{member.name}"] = ast.get_docstring(member)
    return docs


def test_module_and_class_docstrings_are_the_stubs():
    docs = stub_docstrings()
    assert quillmar.__doc__ == docs[""]
    assert quillmar.Record.__doc__ == docs["Record"]
    # Every documented member has its text in the stub.
    assert all(docs[f"Record.{name}"] for name in RECORD_ATTRIBUTES)


def stub_top_level_names(tree):
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
    return names


def test_stub_declares_exactly_what_the_module_has():
    declared = stub_top_level_names(stub_tree())
    assert declared == public_names(quillmar) | {"__version__"}


def test_stub_declares_exactly_the_record_attributes():
    record = next(n for n in stub_tree().body if isinstance(n, ast.ClassDef) and n.name == "Record")
    members = {n.name for n in record.body if isinstance(n, ast.FunctionDef)}
    assert members == public_names(quillmar.Record)


# ---- abi3 build ---------------------------------------------------------------------------------


def test_extension_is_built_for_the_stable_abi():
    assert MODULE_PATH.name == "_quillmar.abi3.so"
    assert ".abi3.so" in importlib.machinery.EXTENSION_SUFFIXES


def test_installed_wheel_is_tagged_cp311_abi3():
    wheel_info = installed_distribution().read_text("WHEEL")
    tags = [line.split(":", 1)[1].strip() for line in wheel_info.splitlines() if line.startswith("Tag:")]
    assert tags, wheel_info
    assert all(tag.startswith("cp311-abi3-") for tag in tags), tags
    assert "Root-Is-Purelib: false" in wheel_info


OTHER_PYTHONS = os.environ.get("QUILLMAR_ABI3_PYTHONS", "").split()


@pytest.mark.parametrize(
    "python",
    OTHER_PYTHONS or [pytest.param(None, marks=pytest.mark.skip(reason="QUILLMAR_ABI3_PYTHONS names none"))],
)
def test_extension_imports_in_a_newer_interpreter(python, tmp_path):
    # The point of abi3: the very file built for 3.11 loads in every later CPython.
    shutil.copytree(MODULE_PATH.parent, tmp_path / "quillmar", ignore=shutil.ignore_patterns("__pycache__"))
    # A repaired wheel's module finds the shared libraries it carries in the directory beside the package.
    for libs in MODULE_PATH.parent.parent.glob("quillmar*.libs"):
        shutil.copytree(libs, tmp_path / libs.name)
    probe = (
        "import sys; sys.path.insert(0, sys.argv[1]); import quillmar\n"
        "assert quillmar.__file__.startswith(sys.argv[1]), quillmar.__file__\n"
        "try:\n    quillmar.Record()\nexcept TypeError as e:\n    message = str(e)\n"
        "print(sys.version_info[:2] > (3, 11), quillmar.__version__, message)\n"
    )
    run = subprocess.run([python, "-I", "-c", probe, str(tmp_path)], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == f"True {VERSION} {RECORD_CONSTRUCTOR_MESSAGE}"


# ---- command-line tool --------------------------------------------------------------------------


def installed_cli():
    beside_interpreter = pathlib.Path(sysconfig.get_path("scripts")) / "quillmar"
    if beside_interpreter.exists():
        return str(beside_interpreter)
    found = shutil.which("quillmar")
    if found is None:
        pytest.skip("the quillmar command is not installed")
    return found


def test_cli_reports_the_module_version():
    run = subprocess.run([installed_cli(), "--version"], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["quillmar", quillmar.__version__]


def test_installed_wheel_carries_what_it_needs():
    # A manylinux wheel: libcrypto and libsodium linked in, simdjson brought into the wheel.
    wheel_info = installed_distribution().read_text("WHEEL")
    tags = [line.split(":", 1)[1].strip() for line in wheel_info.splitlines() if line.startswith("Tag:")]
    assert all(tag.startswith("cp311-abi3-manylinux_") for tag in tags), tags
    site = MODULE_PATH.parent.parent
    binaries = [MODULE_PATH, *sorted((site / "quillmar.scripts").glob("*"))]
    assert len(binaries) == 2, binaries
    for binary in binaries:
        needed = subprocess.run(["ldd", str(binary)], capture_output=True, text=True, timeout=60).stdout
        assert "libcrypto" not in needed and "libsodium" not in needed, needed
        for line in needed.splitlines():
            if "simdjson" in line:
                assert str(site / "quillmar.libs") in line or "quillmar.libs" in line, line
