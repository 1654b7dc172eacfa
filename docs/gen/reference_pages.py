"""The generated pages of the documentation, made from the installed package each time the site is
built, so they cannot go stale: the Python API from the module's stub (its docstrings and
signatures), the command line from each command's `--help`, the reason codes and profile clauses
from `quillmar explain --reference`. MkDocs runs this file as a hook (see mkdocs.yml); the
functions that make each page's text are plain functions the tests call too."""

import ast
import pathlib
import re
import shutil
import subprocess
import sys

import quillmar

HERE = pathlib.Path(__file__).resolve().parent


def cli_path():
    """The `quillmar` command installed beside this interpreter, else the one on PATH."""
    beside = pathlib.Path(sys.executable).parent / "quillmar"
    if beside.exists():
        return str(beside)
    found = shutil.which("quillmar")
    if found is None:
        raise RuntimeError("the quillmar command is not installed beside this Python or on PATH")
    return found


def run_cli(*args):
    out = subprocess.run([cli_path(), *args], capture_output=True, timeout=60)
    if out.returncode != 0:
        raise RuntimeError(f"quillmar {' '.join(args)} exited {out.returncode}: {out.stderr.decode(errors='replace')}")
    return out.stdout.decode()


# ---- reason codes and profile clauses -----------------------------------------------------------

def codes_page():
    return run_cli("explain", "--reference")


# ---- the command line -----------------------------------------------------------------------------

def commands(top_help):
    """The command names listed under `commands:` in `quillmar --help`, in order."""
    names, inside = [], False
    for line in top_help.splitlines():
        if line.strip() == "commands:":
            inside = True
        elif inside and line.startswith("  ") and line.strip():
            names.append(line.split()[0])
        elif inside:
            break
    if not names:
        raise RuntimeError("`quillmar --help` lists no commands")
    return names


def cli_page():
    top = run_cli("--help")
    version = run_cli("--version").strip()
    parts = ["# Command line\n",
             f"Every command of `{version}`, as its `--help` describes it. This page is made "
             "from the installed command each time the documentation is built.\n",
             "```text\n$ quillmar --help\n" + top.rstrip("\n") + "\n```\n"]
    for name in commands(top):
        parts.append(f"## `quillmar {name}`\n")
        parts.append(f"```text\n$ quillmar {name} --help\n" + run_cli(name, "--help").rstrip("\n") + "\n```\n")
    return "\n".join(parts)


# ---- the Python API -------------------------------------------------------------------------------

def stub_path():
    """The stub installed with the module: quillmar.pyi beside an extension module, or the
    package's __init__.pyi."""
    module = pathlib.Path(quillmar.__file__)
    for candidate in (module.with_name("quillmar.pyi"), module.with_name("__init__.pyi")):
        if candidate.exists():
            return candidate
    raise RuntimeError(f"no stub installed beside {module}")


# `[`Report`]` in a docstring names another part of the API: a link to it on this page.
LINKED_NAME = re.compile(r"\[`([A-Za-z_][A-Za-z0-9_.]*)`\]")


def literal_stars(line):
    """Docstrings are plain text: a `*` outside code (`10**scale`) is a star, not emphasis."""
    parts = line.split("`")
    return "`".join(p.replace("*", "\\*") if i % 2 == 0 else p for i, p in enumerate(parts))


def docstring(node, known):
    text = ast.get_docstring(node, clean=True)
    if not text:
        return ""

    def link(m):
        name = m.group(1)
        return f"[`{name}`](#{anchor(name)})" if name in known else f"`{name}`"

    # Indented lines (examples) become code blocks; the rest is Markdown as written.
    out, code = [], False
    for line in text.splitlines():
        if line.startswith("    ") and (code or not out or out[-1] == ""):
            if not code:
                out.append("```python")
                code = True
            out.append(line[4:])
            continue
        if code and line.strip():
            out.append("```")
            code = False
        elif code:
            continue
        out.append(LINKED_NAME.sub(link, literal_stars(line)))
    if code:
        out.append("```")
    return "\n".join(out).strip() + "\n"


def anchor(name):
    """The id of a name's heading: lowercase letters and digits joined by single hyphens (a `__`
    in an attribute list would read as emphasis)."""
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


def parameters(args):
    """The parameters of a signature as written in source, one string each (`*` and `/` included)."""
    out = []
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)

    def one(arg, default):
        text = arg.arg + (f": {ast.unparse(arg.annotation)}" if arg.annotation is not None else "")
        if default is not None:
            text += (" = " if arg.annotation is not None else "=") + ast.unparse(default)
        return text

    for i, (arg, default) in enumerate(zip(positional, defaults)):
        out.append(one(arg, default))
        if args.posonlyargs and i == len(args.posonlyargs) - 1:
            out.append("/")
    if args.vararg is not None:
        out.append("*" + one(args.vararg, None))
    elif args.kwonlyargs:
        out.append("*")
    out.extend(one(a, d) for a, d in zip(args.kwonlyargs, args.kw_defaults))
    if args.kwarg is not None:
        out.append("**" + one(args.kwarg, None))
    return out


def signature(node, name=None, method=False):
    """`name(parameters) -> returns`, the parameters on lines of their own when they do not fit one.
    A method's `self` is left out."""
    params = parameters(node.args)
    if method and params and params[0].split(":")[0] in ("self", "cls"):
        params = params[1:]
        if params and params[0] == "/":
            params = params[1:]
    returns = f" -> {ast.unparse(node.returns)}" if node.returns is not None else ""
    name = name or node.name
    line = f"{name}({', '.join(params)}){returns}"
    if len(line) <= 96:
        return line
    return f"{name}(\n" + "".join(f"    {p},\n" for p in params) + f"){returns}"


class ExpandAliases(ast.NodeTransformer):
    """Replaces the stub's private type aliases (`_Signers`, `_Json`) by what they stand for."""

    def __init__(self, aliases):
        self.aliases = aliases

    def visit_Name(self, node):
        if node.id in self.aliases:
            return self.visit(ast.parse(self.aliases[node.id], mode="eval").body)
        return node


def is_property(node):
    return any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list)


def is_setter(node):
    return any(isinstance(d, ast.Attribute) and d.attr == "setter" for d in node.decorator_list)


def api_page():
    tree = ast.parse(stub_path().read_text())
    aliases = {t.id: ast.unparse(n.value) for n in tree.body if isinstance(n, ast.Assign)
               for t in n.targets if isinstance(t, ast.Name) and t.id.startswith("_")}
    tree = ExpandAliases(aliases).visit(tree)
    top = [n for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))]
    known = {n.name for n in top} | {f"{c.name}.{m.name}" for c in top if isinstance(c, ast.ClassDef)
                                     for m in c.body if isinstance(m, ast.FunctionDef)}
    parts = ["# Python API\n",
             f"The module `quillmar` {quillmar.__version__}, from the signatures and docstrings of the "
             "stub installed with it (`quillmar.pyi`, which the type checkers read). This page is made "
             "from the installed package each time the documentation is built.\n",
             docstring(tree, known)]
    functions = [n for n in top if isinstance(n, ast.FunctionDef)]
    classes = [n for n in top if isinstance(n, ast.ClassDef)]
    parts.append("## Functions\n")
    for f in functions:
        parts.append(f"### `{f.name}` {{#{anchor(f.name)}}}\n")
        parts.append(f"```python\n{signature(f, name='quillmar.' + f.name)}\n```\n")
        parts.append(docstring(f, known))
    parts.append("## Classes\n")
    for c in classes:
        bases = [ast.unparse(b) for b in c.bases]
        head = f"class quillmar.{c.name}" + (f"({', '.join(bases)})" if bases else "")
        ctor = next((m for m in c.body if isinstance(m, ast.FunctionDef) and m.name == "__new__"), None)
        if ctor is not None:
            head = signature(ctor, name="quillmar." + c.name, method=True)
        parts.append(f"### `{c.name}` {{#{anchor(c.name)}}}\n")
        parts.append(f"```python\n{head}\n```\n")
        parts.append(docstring(c, known))
        for m in c.body:
            if isinstance(m, ast.AnnAssign) and isinstance(m.target, ast.Name):
                parts.append(f"#### `{c.name}.{m.target.id}` {{#{anchor(c.name + '.' + m.target.id)}}}\n")
                parts.append(f"```python\n{m.target.id}: {ast.unparse(m.annotation)}\n```\n")
            if not isinstance(m, ast.FunctionDef) or m.name == "__new__" or is_setter(m):
                continue
            if m.name.startswith("__") and not ast.get_docstring(m):
                continue
            name = f"{c.name}.{m.name}"
            parts.append(f"#### `{name}` {{#{anchor(name)}}}\n")
            if is_property(m):
                settable = any(isinstance(o, ast.FunctionDef) and o.name == m.name and is_setter(o) for o in c.body)
                kind = "property" if not settable else "property, settable"
                parts.append(f"```python\n{m.name}: {ast.unparse(m.returns)}  # {kind}\n```\n")
            else:
                parts.append(f"```python\n{signature(m, method=True)}\n```\n")
            parts.append(docstring(m, known))
    return "\n".join(p for p in parts if p)


# ---- the MkDocs hook ------------------------------------------------------------------------------

PAGES = {
    "reference/python.md": api_page,
    "reference/cli.md": cli_page,
    "reference/codes.md": codes_page,
}


def on_files(files, config):
    from mkdocs.structure.files import File

    for uri, make in PAGES.items():
        files.append(File.generated(config, uri, content=make()))
    # MkDocs loads the hook from its file alone; its sibling screenshot.py is imported from here.
    if str(HERE) not in sys.path:
        sys.path.insert(0, str(HERE))
    from screenshot import lineage_screenshot

    png, note = lineage_screenshot()
    SCREENSHOT["note"] = note
    files.append(File.generated(config, "guides/lineage.png", content=png))
    return files


SCREENSHOT = {"note": None}
MARK = "<!-- lineage-screenshot -->"


def on_page_markdown(markdown, page, config, files):
    if MARK not in markdown:
        return markdown
    image = "![The lineage page of a small run, as Chromium draws it](lineage.png)"
    if SCREENSHOT["note"]:
        image += f"\n\n!!! note \"No screenshot in this build\"\n    {SCREENSHOT['note']}"
    return markdown.replace(MARK, image)
