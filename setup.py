"""pip install . : the velmarik Python module, built with the project's own CMake and Debian's
compilers and pybind11; nothing is downloaded (there is no pyproject.toml build requirement to
fetch: pip uses the setuptools the system has).

VELMARIK_CMAKE_BUILD_DIR names a configured build tree to build the module in (the tests use
their own); without it, a Release tree under build/python-setup is configured.
"""

import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version() -> str:
    with open(os.path.join(ROOT, "CMakeLists.txt")) as cmake_lists:
        return re.search(r"project\(Velmarik VERSION ([0-9.]+)", cmake_lists.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build_dir = os.environ.get("VELMARIK_CMAKE_BUILD_DIR") or os.path.join(
            ROOT, "build", "python-setup")
        if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
            generator = ["-G", "Ninja"] if shutil.which("ninja") else []
            subprocess.check_call(["cmake", "-S", ROOT, "-B", build_dir, *generator,
                                   "-DCMAKE_BUILD_TYPE=Release", "-DVELMARIK_TESTS=OFF",
                                   f"-DPython_EXECUTABLE={sys.executable}"])
        subprocess.check_call(["cmake", "--build", build_dir, "--target", "velmarik_python",
                               "--parallel", str(os.cpu_count() or 2)])
        built = glob.glob(os.path.join(build_dir, "python", "velmarik", "_velmarik*.so"))
        if len(built) != 1:
            raise RuntimeError(f"the module was not built in {build_dir}")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    name="velmarik",
    version=project_version(),
    description="USB telephone adapters from Python: calls, events, asyncio",
    license="MIT",
    packages=["velmarik"],
    package_dir={"velmarik": "python/velmarik"},
    package_data={"velmarik": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("velmarik._velmarik", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    zip_safe=False,
)
