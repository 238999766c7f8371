"""Builds the Python package perf_table: its extension comes from the project's own
CMake build (python/CMakeLists.txt), so the calculator is compiled one way only.
The project's metadata is in pyproject.toml."""
import glob
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_ext):
    """Configures the project for the extension alone and copies the built module and
    the calculator's data into the package."""

    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        os.makedirs(build, exist_ok=True)
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DBUILD_TESTING=OFF", "-DPT_VIEWER=OFF", "-DPT_PYTHON=ON",
                        f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(8, os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", build, "--target", "perf_table_python", "-j", jobs],
                       check=True)
        built = os.path.join(build, "python", "perf_table")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        (module,) = glob.glob(os.path.join(built, "_core*.so"))
        shutil.copy2(module, target)
        data = os.path.join(os.path.dirname(target), "data")
        os.makedirs(data, exist_ok=True)
        for name in os.listdir(os.path.join(built, "data")):
            shutil.copy2(os.path.join(built, "data", name), data)


setup(
    ext_modules=[Extension("perf_table._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Not "build/": that is where the project's own CMake build goes.
    options={"build": {"build_base": "build-python"}},
)
