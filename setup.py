"""Builds the package geoidbatch: its Python (python/geoidbatch, taken as it is) and, with
the project's own CMake build, its compiled part geoidbatch._core, the model egm96-15,
which the build converts from proj-data's EGM96 grid, and the program itself in the
package's bin directory, which the command `geoidbatch` (pyproject.toml's entry point) runs.
Nothing here lists a C++ source: CMake knows them.

GEOIDBATCH_CMAKE_BUILD_DIR names a build directory of this very tree to build in, in place
of a fresh one (CI reuses its test build so); it must be a Release build of the Python
module for the interpreter that runs this, or the build stops and says why.
GEOIDBATCH_EGM96_GTX names the EGM96 GTX grid when it is not /usr/share/proj/egm96_15.gtx."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).resolve().parent
MODEL = "egm96-15.bin"


def project_version() -> str:
    """The version set once, in CMakeLists.txt's project()."""
    match = re.search(r"project\(geoidbatch\s+VERSION\s+([0-9.]+)", (SOURCE / "CMakeLists.txt").read_text())
    if match is None:
        sys.exit("setup.py: CMakeLists.txt names no project(geoidbatch VERSION ...)")
    return match[1]


def cache_entries(build: pathlib.Path) -> dict[str, str]:
    entries = {}
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        match = re.match(r"([A-Za-z_0-9]+):[A-Z]+=(.*)", line)
        if match:
            entries[match[1]] = match[2]
    return entries


def why_not_reusable(build: pathlib.Path, cache: dict[str, str]) -> str | None:
    """Why the build directory cannot give this interpreter's wheel, or None when it can."""
    if pathlib.Path(cache.get("CMAKE_HOME_DIRECTORY", "")).resolve() != SOURCE:
        return f"it builds {cache.get('CMAKE_HOME_DIRECTORY')}, not {SOURCE}"
    if cache.get("CMAKE_BUILD_TYPE") != "Release":
        return f"its build type is {cache.get('CMAKE_BUILD_TYPE')!r}, not 'Release'"
    if cache.get("GEOIDBATCH_PYTHON") != "ON":
        return "it does not build the Python module (GEOIDBATCH_PYTHON=ON)"
    for option in ("GEOIDBATCH_SANITIZE", "GEOIDBATCH_THREAD_SANITIZE", "GEOIDBATCH_FUZZ"):
        if cache.get(option, "OFF") not in ("OFF", "0", "FALSE"):
            return f"it is built with {option}"
    interpreter = pathlib.Path(cache.get("Python3_EXECUTABLE", "")).resolve()
    if interpreter != pathlib.Path(sys.executable).resolve():
        return f"it builds the module for {interpreter}, not {sys.executable}"
    return None


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build = self.configured_build()
        gtx = cache_entries(build).get("GEOIDBATCH_EGM96_GTX", "")
        if not os.path.isfile(gtx):
            sys.exit(f"setup.py: the wheel carries the model egm96-15, converted from the EGM96 grid {gtx or '(none)'}, "
                     "which is not there: install proj-data, or name the grid in GEOIDBATCH_EGM96_GTX")
        jobs = str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "-j", jobs, "--target", "geoidbatch_python", "egm96_model",
                        "geoidbatch"], check=True)
        built = build / "python" / "geoidbatch"
        package = pathlib.Path(self.get_ext_fullpath(ext.name)).parent
        (package / "models").mkdir(parents=True, exist_ok=True)
        module = "_core" + sysconfig.get_config_var("EXT_SUFFIX")
        shutil.copyfile(built / module, package / module)
        shutil.copymode(built / module, package / module)
        shutil.copyfile(built / "models" / MODEL, package / "models" / MODEL)
        (package / "bin").mkdir(exist_ok=True)
        shutil.copyfile(build / "geoidbatch", package / "bin" / "geoidbatch")
        shutil.copymode(build / "geoidbatch", package / "bin" / "geoidbatch")

    def configured_build(self) -> pathlib.Path:
        reused = os.environ.get("GEOIDBATCH_CMAKE_BUILD_DIR")
        if reused:
            build = pathlib.Path(reused).resolve()
            if not (build / "CMakeCache.txt").is_file():
                sys.exit(f"setup.py: GEOIDBATCH_CMAKE_BUILD_DIR={reused} is not a configured build directory")
            reason = why_not_reusable(build, cache_entries(build))
            if reason is not None:
                sys.exit(f"setup.py: GEOIDBATCH_CMAKE_BUILD_DIR={reused} cannot build this wheel: {reason}")
            return build
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DGEOIDBATCH_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}", "-DBUILD_TESTING=OFF",
                     "-DGEOIDBATCH_GDAL=OFF"]
        if os.environ.get("GEOIDBATCH_EGM96_GTX"):
            configure.append(f"-DGEOIDBATCH_EGM96_GTX={os.environ['GEOIDBATCH_EGM96_GTX']}")
        subprocess.run(configure, check=True)
        return build


setup(
    version=project_version(),
    # The one package, named here: src/ holds C++, nothing for setuptools to find there.
    packages=["geoidbatch"],
    package_dir={"geoidbatch": "python/geoidbatch"},
    package_data={"geoidbatch": ["_core.pyi", "py.typed"]},
    py_modules=[],
    ext_modules=[Extension("geoidbatch._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-python"}},
    zip_safe=False,
)
