"""Checks the package's types: stubtest finds every public name of the compiled part
geoidbatch._core in its stubs (_core.pyi) and nothing there that it lacks; each of its
functions and methods takes the parameters that pybind11's own signature gives it (stubtest
cannot see those); mypy --strict passes the package's own Python (whose types are its
code, no stubs), typical use (typed_use.py) and reports exactly the lines of
typed_misuse.py marked `# wrong`. Exits 77 (skipped) when mypy is not installed.
    check_stubs.py PACKAGE_PARENT CACHE_DIR"""

import ast
import importlib.util
import os
import pathlib
import re
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent


def runtime_parameters(name: str, function: object) -> set[str] | None:
    """The parameter names in pybind11's signature line, "name(self: T, lat: ..., *, radians: bool = False) -> T"."""
    line = (getattr(function, "__doc__", None) or "").split("\n", 1)[0]
    if not line.startswith(name + "("):
        return None
    names, depth, part = set(), 0, ""
    for character in line[len(name) + 1:]:
        if character in "([":
            depth += 1
        elif character in ")]":
            depth -= 1
        if depth < 0 or (depth == 0 and character == ","):  # the end of one parameter, or of them all
            names.add(part.split(":")[0].strip())
            part = ""
            if depth < 0:
                break
        else:
            part += character
    return names - {"self", "*", ""}


def stub_parameters(tree: ast.Module, owner: str | None, name: str) -> set[str]:
    """The parameter names of every definition (overloads included) of `name` in the stubs."""
    body = tree.body
    if owner is not None:
        body = next(node.body for node in tree.body if isinstance(node, ast.ClassDef) and node.name == owner)
    names: set[str] = set()
    for node in body:
        if isinstance(node, ast.FunctionDef) and node.name == name:
            arguments = node.args.posonlyargs + node.args.args + node.args.kwonlyargs
            names |= {argument.arg for argument in arguments} - {"self"}
    return names


def signature_mismatches(stubs: pathlib.Path) -> list[str]:
    from geoidbatch import _core
    tree = ast.parse(stubs.read_text())
    found = []
    owners = [(None, _core)] + [(n.name, getattr(_core, n.name)) for n in tree.body
                                if isinstance(n, ast.ClassDef) and hasattr(_core, n.name)]
    for owner, namespace in owners:
        for name in vars(namespace):
            if name.startswith("__") and name != "__init__":
                continue
            runtime = runtime_parameters(name, getattr(namespace, name))
            if runtime is not None and runtime != stub_parameters(tree, owner, name):
                found.append(f"{owner or 'geoidbatch._core'}.{name} takes {sorted(runtime)}, the stubs "
                             f"{sorted(stub_parameters(tree, owner, name))}")
    return found


def main() -> int:
    if importlib.util.find_spec("mypy") is None:
        print("mypy is not installed (Debian: mypy)")
        return 77
    package_parent, cache = sys.argv[1], sys.argv[2]
    environment = dict(os.environ, PYTHONPATH=package_parent, MYPYPATH=package_parent)
    mypy = [sys.executable, "-m", "mypy", "--cache-dir", cache]
    allowlist = HERE / "stubtest_allowlist.txt"
    stubtest = subprocess.run([sys.executable, "-m", "mypy.stubtest", "--allowlist", str(allowlist),
                               "geoidbatch._core"], env=environment, cwd=cache)
    package = subprocess.run(mypy + ["--strict", "-p", "geoidbatch"], env=environment, cwd=cache)
    checked = subprocess.run(mypy + ["--strict", "--no-error-summary", "typed_use.py", "typed_misuse.py"],
                             env=environment, cwd=HERE, capture_output=True, text=True)
    errors = {(m[1], int(m[2])) for m in re.finditer(r"^([\w./]+\.py):(\d+): error:", checked.stdout, re.M)}
    misuse = (HERE / "typed_misuse.py").read_text().splitlines()
    expected = {("typed_misuse.py", n) for n, line in enumerate(misuse, 1) if line.endswith("# wrong")}
    sys.path.insert(0, package_parent)
    mismatches = signature_mismatches(pathlib.Path(package_parent) / "geoidbatch" / "_core.pyi")
    for mismatch in mismatches:
        print(mismatch)
    if errors != expected:
        print(checked.stdout, checked.stderr)
        print("errors not expected:", sorted(errors - expected))
        print("misuse not caught:", sorted(expected - errors))
        return 1
    return 1 if mismatches or package.returncode != 0 else stubtest.returncode


if __name__ == "__main__":
    sys.exit(main())
