"""Builds the caldric wheel with the project's CMake build.

The extension, the host library and the plug-ins are built by CMake in a
folder of their own (CALDRIC_PIP_BUILD_DIR, default build-python/), never the
build/ folder of a developer's CMake build, installed into a staging prefix
there, and copied into the package as an install lays them out: the
libraries in caldric/lib/ (where _caldric finds them), the plug-ins in
caldric/lib/caldric/plugins/ (where the library looks, beside itself).
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).resolve().parent
BUILD_BASE = pathlib.Path(os.environ.get("CALDRIC_PIP_BUILD_DIR", SOURCE / "build-python")).resolve()
BUILD_BASE.mkdir(parents=True, exist_ok=True)  # egg_info writes there first


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    match = re.search(r"project\(\s*Caldric\s+VERSION\s+([0-9.]+)", text)
    if not match:
        raise RuntimeError("CMakeLists.txt: no project(Caldric VERSION ...)")
    return match.group(1)


def run(*command):
    print(" ".join(map(str, command)), flush=True)
    subprocess.run([str(c) for c in command], check=True)


class CMakeBuild(build_ext):
    """Configures, builds and stages the CMake project, then copies the package."""

    def build_extension(self, extension):
        cmake_build = BUILD_BASE / "cmake"
        staging = BUILD_BASE / "staging"
        # CMAKE_BUILD_PARALLEL_LEVEL, as CMake itself reads it, else up to 8 jobs.
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 1, 8)))
        run("cmake", "-S", SOURCE, "-B", cmake_build, "-DCMAKE_BUILD_TYPE=Release",
            "-DCALDRIC_BUILD_TESTS=OFF", "-DCALDRIC_PYTHON_WHEEL=ON",
            "-DCMAKE_INSTALL_LIBDIR=lib", f"-DPython3_EXECUTABLE={sys.executable}")
        run("cmake", "--build", cmake_build, "-j", jobs)
        if staging.exists():
            shutil.rmtree(staging)
        run("cmake", "--install", cmake_build, "--prefix", staging)

        package = pathlib.Path(self.get_ext_fullpath(extension.name)).parent
        package.mkdir(parents=True, exist_ok=True)
        for item in (staging / "wheel" / "caldric").iterdir():
            shutil.copy2(item, package / item.name)
        # The libraries under their sonames (the links the loader follows).
        libraries = package / "lib"
        if libraries.exists():
            shutil.rmtree(libraries)
        libraries.mkdir()
        for library in (staging / "lib").glob("libCaldric*.so.*"):
            if library.is_symlink():
                shutil.copy2(library, libraries / library.name)
        shutil.copytree(staging / "lib" / "caldric" / "plugins", libraries / "caldric" / "plugins")


setup(
    version=project_version(),
    package_dir={"": "python"},
    packages=["caldric"],
    package_data={"caldric": ["__init__.pyi", "_caldric.pyi", "py.typed"]},
    ext_modules=[Extension("caldric._caldric", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(BUILD_BASE / "setuptools")},
             "egg_info": {"egg_base": str(BUILD_BASE)}},
    zip_safe=False,
)
