"""Checks the module's typing stubs: stubtest finds every public name of the built module in
the stubs and nothing there that the module lacks; mypy --strict passes typical use
(typed_use.py) and reports exactly the lines of typed_misuse.py marked `# wrong`.
Exits 77 (skipped) when mypy is not installed.
    check_stubs.py PACKAGE_PARENT CACHE_DIR"""

import importlib.util
import os
import pathlib
import re
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent


def main() -> int:
    if importlib.util.find_spec("mypy") is None:
        print("mypy is not installed (Debian: mypy)")
        return 77
    package_parent, cache = sys.argv[1], sys.argv[2]
    environment = dict(os.environ, PYTHONPATH=package_parent, MYPYPATH=package_parent)
    mypy = [sys.executable, "-m", "mypy", "--cache-dir", cache]
    allowlist = HERE / "stubtest_allowlist.txt"
    stubtest = subprocess.run([sys.executable, "-m", "mypy.stubtest", "--allowlist", str(allowlist), "geoidbatch"],
                              env=environment, cwd=cache)
    checked = subprocess.run(mypy + ["--strict", "--no-error-summary", "typed_use.py", "typed_misuse.py"],
                             env=environment, cwd=HERE, capture_output=True, text=True)
    errors = {(m[1], int(m[2])) for m in re.finditer(r"^(\w+\.py):(\d+): error:", checked.stdout, re.M)}
    misuse = (HERE / "typed_misuse.py").read_text().splitlines()
    expected = {("typed_misuse.py", n) for n, line in enumerate(misuse, 1) if line.endswith("# wrong")}
    if errors != expected:
        print(checked.stdout, checked.stderr)
        print("errors not expected:", sorted(errors - expected))
        print("misuse not caught:", sorted(expected - errors))
        return 1
    return stubtest.returncode


if __name__ == "__main__":
    sys.exit(main())
