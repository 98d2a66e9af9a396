"""The installed package: `cmake --install` into a prefix puts it where that
prefix's Python looks (sysconfig's platlib for a prefix of its own); the
prefix moved, Debian's Python imports caldric from it and reads the sample with
the plug-ins installed beside the library, with no setting but the Python path."""

import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig

from conftest import BUILD, SAMPLE, SUBPROCESS_TIMEOUT

PROBE = """
import caldric, caldric.dask
print(caldric.__file__)
print(caldric.open({sample!r}).read(index=2).shape)
"""


def test_the_moved_prefix_imports_and_reads_with_only_its_python_path(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run([shutil.which("cmake") or "cmake", "--install", str(BUILD), "--prefix",
                    str(prefix)], check=True, capture_output=True, timeout=SUBPROCESS_TIMEOUT)
    platlib = sysconfig.get_path("platlib", "posix_prefix",
                                 vars={"base": str(prefix), "platbase": str(prefix)})
    package_folder = pathlib.Path(platlib).relative_to(prefix)
    assert (prefix / package_folder / "caldric" / "__init__.py").is_file()
    moved = tmp_path / "elsewhere" / "moved"
    moved.parent.mkdir()
    prefix.rename(moved)
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("CALDRIC_PLUGIN_PATH", "LD_LIBRARY_PATH", "PYTHONPATH")}
    environment["PYTHONPATH"] = str(moved / package_folder)
    result = subprocess.run([sys.executable, "-c", PROBE.format(sample=str(SAMPLE))],
                            env=environment, cwd=tmp_path, capture_output=True, text=True,
                            timeout=SUBPROCESS_TIMEOUT)
    assert result.returncode == 0, result.stderr
    module, shape = result.stdout.splitlines()
    assert module.startswith(str(moved))
    assert shape == "(40, 64, 4)"
