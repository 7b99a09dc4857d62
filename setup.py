"""Builds the extension kel._kel with the project's CMake build, from the
library's own sources, for the Python that runs this (pyproject.toml holds
the rest of the package's description)."""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def version():
    """The project's version, from its top CMakeLists.txt."""
    with open(os.path.join(ROOT, "CMakeLists.txt")) as cmake:
        return re.search(r"project\(\w+ VERSION ([0-9.]+)", cmake.read()).group(1)


class CMakeBuild(build_ext):
    """Configures a library-only build with the module, builds the module's
    target and copies it where setuptools wants the extension."""

    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DVELMARIS_BUILD_SCENE=OFF", "-DKEL_BUILD_TESTS=OFF", "-DKEL_BUILD_BENCH=OFF",
                        "-DKEL_BUILD_PYTHON=ON", "-DPython_EXECUTABLE=" + sys.executable], check=True)
        subprocess.run(["cmake", "--build", build, "--target", "kel_python", "--parallel", jobs], check=True)
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(build, "python", "kel", os.path.basename(target)), target)


setup(version=version(), ext_modules=[Extension("kel._kel", sources=[])], cmdclass={"build_ext": CMakeBuild})
