"""The benchmark scripts run caldric quietly: timing a run is no reason to
print its hints and warnings, once per run of each input."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import BUILD, PACKAGE_FOLDER, REPOSITORY, SAMPLE

BENCH = REPOSITORY / "bench"
WHOLE_JOB_INPUTS = ["still-4k", "still-1080i", "pan-800x600", "screencast", "two-colour"]


@pytest.mark.parametrize("script, arguments", [
    ("time-caldric", lambda caldric, inputs: [caldric, "/bin/true", inputs / "two-colour.gif",
                                              "--runs", "1"]),
    ("time-python", lambda caldric, inputs: [caldric, PACKAGE_FOLDER, inputs / "two-colour.gif",
                                             "--runs", "1", "--threads", "1"]),
    ("whole-job", lambda caldric, inputs: [caldric, inputs, "--runs", "1", "--only",
                                           "caldric png,caldric png 1 thr,caldric exr,"
                                           "caldric sheet"]),
])
def test_benchmarks_run_caldric_with_q(tmp_path, script, arguments):
    # The sample gives a hint ("frames may differ under --compositing standard").
    inputs = tmp_path / "inputs"
    inputs.mkdir()
    for name in WHOLE_JOB_INPUTS:
        shutil.copy(SAMPLE, inputs / f"{name}.gif")
    calls = tmp_path / "calls"
    caldric = tmp_path / "caldric"
    caldric.write_text(f'#!/bin/sh\necho "$*" >>"{calls}"\nexec "{BUILD / "bin" / "caldric"}" "$@"\n')
    caldric.chmod(0o755)
    result = subprocess.run([sys.executable, BENCH / script, *arguments(caldric, inputs)],
                            capture_output=True, text=True, timeout=300, cwd=tmp_path,
                            env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    assert result.returncode == 0, result.stderr[-2000:]
    assert "hint:" not in result.stderr
    runs = calls.read_text().splitlines()
    assert runs and all(" -q " in f" {run} " for run in runs), runs
