"""The pip route, offline with Debian's build tools: the wheel built with
`python3 -m build --wheel --no-isolation`, and pip installing it and the source
tree into fresh venvs made with --system-site-packages. Each venv imports
caldric away from the source tree, reads the sample with the library and the
plug-in the wheel carries, and reports the project's version. The CMake build
runs in a folder of its own, shared by the two builds, and none of it lands in
the source tree."""

import os
import re
import subprocess
import sys
import zipfile

import pytest

from conftest import REPOSITORY, SAMPLE

BUILD_TIMEOUT = 900  # a CMake build of the whole project on a busy machine
PROBE = """
import importlib.metadata, sys
import caldric
image = caldric.open(sys.argv[1])
print(caldric.__file__)
print(caldric.__version__, importlib.metadata.version("caldric"))
print(image.read(index=2, dtype="uint8").shape, image.last_frame)
metadata = importlib.metadata.metadata("caldric")
print(metadata["License"])
print(metadata["Description"].splitlines()[0])
"""


def project_version():
    text = (REPOSITORY / "CMakeLists.txt").read_text()
    return re.search(r"project\(\s*Caldric\s+VERSION\s+([0-9.]+)", text).group(1)


def untracked():
    return subprocess.run(["git", "-C", str(REPOSITORY), "status", "--porcelain", "--ignored",
                           "--untracked-files=all", "--", "python", "build-python", "dist"],
                          capture_output=True, text=True, timeout=60).stdout


@pytest.fixture(scope="module")
def builds(tmp_path_factory):
    folder = tmp_path_factory.mktemp("pip")
    environment = dict(os.environ, CALDRIC_PIP_BUILD_DIR=str(folder / "build"),
                       PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    environment.pop("PYTHONPATH", None)  # not the build tree's package
    return folder, environment


def venv(folder, environment):
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(folder)],
                   check=True, capture_output=True, timeout=120, env=environment)
    return folder / "bin" / "python"


def check(command, environment, cwd):
    result = subprocess.run(command, capture_output=True, text=True, env=environment, cwd=cwd,
                            timeout=BUILD_TIMEOUT)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    return result


@pytest.mark.parametrize("source", ["wheel", "tree"])
def test_pip_installs_into_a_fresh_venv_and_reads_the_sample(builds, source):
    folder, environment = builds
    before = untracked()
    python = venv(folder / f"venv-{source}", environment)
    if source == "wheel":
        check([sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir",
               str(folder / "dist"), str(REPOSITORY)], environment, folder)
        (wheel,) = (folder / "dist").glob("caldric-*.whl")
        target = str(wheel)
    else:
        target = str(REPOSITORY)
    check([str(python), "-m", "pip", "install", "--no-build-isolation", target], environment,
          folder)
    result = check([str(python), "-c", PROBE, str(SAMPLE)], environment, folder)
    module, versions, read, licence, description = result.stdout.splitlines()
    assert module.startswith(str(folder / f"venv-{source}"))
    assert versions == f"{project_version()} {project_version()}"
    assert read == "(40, 64, 4) 8"
    # An SPDX identifier, and a description of the Python package alone.
    assert licence == "MIT"
    assert description == "# caldric for Python"
    if source == "wheel":
        # The libraries and the plug-in laid out as an install lays them out.
        names = zipfile.ZipFile(wheel).namelist()
        assert any(re.fullmatch(r"caldric/lib/libCaldricImage\.so\.[0-9.]+", n) for n in names)
        assert any(n.startswith("caldric/lib/caldric/plugins/") for n in names), names
        assert not any(n.startswith("caldric/caldric/") for n in names), names
    assert untracked() == before
