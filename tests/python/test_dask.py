"""caldric.dask on a real distributed.LocalCluster of two worker processes on
the loopback interface: the files each task writes are byte for byte those
of caldric render, a bad file is reported without failing the batch, and a
worker killed in the middle of a file leaves only whole outputs."""

import logging
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import time

import distributed
import pytest

import caldric.dask
from conftest import SUBPROCESS_TIMEOUT, run_caldric

GOOD = ["still.gif", "interlaced.gif", "animation.gif", "damaged.gif"]
BAD = {"not_a_gif.gif": "not a format any plug-in reads", "no_image.gif": "holds no image"}


def local_cluster():
    return distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                    host="127.0.0.1", dashboard_address=":0",
                                    silence_logs=logging.ERROR)


@pytest.fixture(scope="module")
def client():
    with local_cluster() as cluster, distributed.Client(cluster) as client:
        yield client


def inputs(gifs, folder, names):
    folder.mkdir()
    for name in names:
        shutil.copy(gifs / name, folder / name)
    return [folder / name for name in names]


def reference(paths, folder, extension):
    """caldric render of every file into folder/<stem>/f.####.<extension>."""
    for path in paths:
        (folder / path.stem).mkdir(parents=True)
        run_caldric("render", path, "-o", folder / path.stem / f"f.####.{extension}",
                    "--compositing", "standard")


def contents(folder):
    """Every file under folder, hidden ones too, by relative path."""
    return {str(p.relative_to(folder)): p.read_bytes() for p in folder.rglob("*") if p.is_file()}


@pytest.mark.parametrize("extension", ["png", "exr"])
def test_a_batch_writes_what_caldric_render_writes_and_reports_bad_files(
        client, gifs, tmp_path, extension, monkeypatch):
    good = inputs(gifs, tmp_path / "in", GOOD + list(BAD))[:len(GOOD)]
    reference(good, tmp_path / "expected", extension)
    monkeypatch.chdir(tmp_path)  # paths as given, relative here; the workers get them whole
    paths = sorted(pathlib.Path("in").iterdir())
    pattern = str(tmp_path / "out" / "{stem}" / f"f.####.{extension}")

    reports = caldric.dask.render_many(paths, pattern)  # the current client

    assert [r.path for r in reports] == [str(p) for p in paths]
    by_name = {os.path.basename(r.path): r for r in reports}
    for path in good:
        report = by_name[path.name]
        assert report.rendered and report.error is None
        # A damaged file is written as far as it goes, and said to be damaged.
        if path.name == "damaged.gif":
            assert report.status == "damaged" and not report.ok
            assert report.damage == ("the file ends without its trailer at byte 220",)
        else:
            assert report.status == "ok" and report.ok and report.damage == ()
        assert report.frames == len(list((tmp_path / "expected" / path.stem).iterdir()))
    for name, message in BAD.items():
        report = by_name[name]
        assert not report.ok and report.frames is None
        assert report.error == f"{pathlib.Path('in') / name}: {message}"
    written = {k: v for k, v in contents(tmp_path / "out").items()}
    assert written == contents(tmp_path / "expected")


def test_frames_and_lut_reach_every_task(client, gifs, tmp_path):
    [path] = inputs(gifs, tmp_path / "in", ["animation.gif"])
    (tmp_path / "expected").mkdir()
    run_caldric("render", path, "-o", tmp_path / "expected" / "f.####.exr",
                "--frames", "4-2", "--lut", "linear", "--compositing", "standard")
    [report] = caldric.dask.render_many([path], str(tmp_path / "out" / "f.####.exr"), client,
                                        frames=range(4, 1, -1), lut="linear")
    assert report.frames == 3
    assert contents(tmp_path / "out") == contents(tmp_path / "expected")


@pytest.mark.parametrize("model", ["standard", "indexed"])
def test_compositing_reaches_every_task_and_standard_is_the_default(client, gifs, tmp_path, model):
    # Restoring the first image: the models differ from frame 2 on.
    [path] = inputs(gifs, tmp_path / "in", ["compositing_restore_first.gif"])
    (tmp_path / "expected").mkdir()
    run_caldric("render", path, "-o", tmp_path / "expected" / "f.#.png", "--compositing", model)
    asked = {} if model == "standard" else {"compositing": model}
    [report] = caldric.dask.render_many([path], str(tmp_path / "out" / "f.#.png"), client,
                                        **asked)
    assert report.ok and report.frames == 3
    assert contents(tmp_path / "out") == contents(tmp_path / "expected")


def test_max_pixels_reaches_every_task_and_a_negative_one_submits_nothing(client, gifs, tmp_path):
    [path] = inputs(gifs, tmp_path / "in", ["still.gif"])
    with caldric.open(path) as image:
        pixels = image.width * image.height
    pattern = str(tmp_path / "out" / "f.#.png")
    [refused] = caldric.dask.render_many([path], pattern, client, max_pixels=pixels - 1)
    assert not refused.ok and refused.error.endswith(f"more than the limit of {pixels - 1} pixels")
    [report] = caldric.dask.render_many([path], pattern, client, max_pixels=pixels)
    assert report.ok and report.frames == 1
    with pytest.raises(ValueError, match="max_pixels"):
        caldric.dask.submit_many([path], pattern, client, max_pixels=-1)
    # The command line says the same, and wrong usage is told before any cluster is tried.
    result = subprocess.run(
        [sys.executable, "-m", "caldric.dask", "--scheduler", client.scheduler.address,
         "--max-pixels", str(pixels - 1), "-q", "-o", str(tmp_path / "cli" / "f.#.png"),
         str(path)], capture_output=True, text=True, timeout=SUBPROCESS_TIMEOUT)
    assert result.returncode == 1 and f"more than the limit of {pixels - 1} pixels" in result.stderr
    result = subprocess.run(
        [sys.executable, "-m", "caldric.dask", "--scheduler", "tcp://127.0.0.1:9",
         "--max-pixels", "-1", "-o", pattern, str(path)],
        capture_output=True, text=True, timeout=SUBPROCESS_TIMEOUT)
    assert result.returncode == 2 and "max_pixels" in result.stderr


def test_patterns_name_each_file_and_may_not_collide(tmp_path):
    path = "/shots/s010/plate.v2.gif"
    assert caldric.dask.output_pattern("out/{parent}/{stem}/{name}.####.png", path) == \
        "out/s010/plate.v2/plate.v2.gif.####.png"
    with pytest.raises(ValueError, match="put {stem}"):
        caldric.dask.submit_many(["a/x.gif", "b/x.gif"], "out/{stem}.####.png",
                                 client=object())


def test_an_output_that_is_a_later_input_is_refused_before_any_cluster_is_started(gifs, tmp_path):
    # a.gif's frame 1 would replace o/a.1.png before its own task read it.
    shutil.copy(gifs / "animation.gif", tmp_path / "a.gif")
    (tmp_path / "o").mkdir()
    shutil.copy(gifs / "still.gif", tmp_path / "o" / "a.1.png")
    before = contents(tmp_path)
    result = subprocess.run(
        [sys.executable, "-m", "caldric.dask", "--local", "1", "a.gif", "o/a.1.png",
         "-o", "o/{stem}.#.png"],
        capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=SUBPROCESS_TIMEOUT,
        cwd=tmp_path)
    assert result.returncode == 2, result.stderr
    assert "o/a.1.png: is the input file" in result.stderr
    assert len(result.stderr.splitlines()) == 1, result.stderr
    with pytest.raises(ValueError, match="writing it would destroy it"):
        caldric.dask.submit_many([tmp_path / "a.gif", tmp_path / "o" / "a.1.png"],
                                 tmp_path / "o" / "{stem}.#.png", client=object())
    assert contents(tmp_path) == before


def test_the_command_line_runs_a_batch_and_exits_1_for_a_bad_file(client, gifs, tmp_path):
    inputs(gifs, tmp_path / "in", ["still.gif", "not_a_gif.gif"])
    # Relative names, from a folder the workers do not share.
    result = subprocess.run(
        [sys.executable, "-m", "caldric.dask", "--scheduler", client.scheduler.address,
         "in/still.gif", "in/not_a_gif.gif", "-o", "out/{stem}.png"],
        capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120, cwd=tmp_path)
    assert result.returncode == 1, result.stderr
    assert "caldric: in/not_a_gif.gif: not a format any plug-in reads" in result.stderr
    assert result.stdout.strip().endswith("1 of 2 files rendered, 1 frames")
    assert (tmp_path / "out" / "still.png").exists()


def test_the_command_line_tells_of_a_damaged_file_and_renders_it(client, gifs, tmp_path):
    inputs(gifs, tmp_path / "in", ["damaged.gif"])
    result = subprocess.run(
        [sys.executable, "-m", "caldric.dask", "--scheduler", client.scheduler.address,
         "in/damaged.gif", "-o", "out/{stem}.#.png"],
        capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert ("caldric: warning: in/damaged.gif: damaged: the file ends without its trailer at "
            "byte 220") in result.stderr
    written = len(list((tmp_path / "out").iterdir()))
    assert result.stdout.strip().endswith(
        f"1 of 1 files rendered, {written} frames, 1 of them damaged")


def test_the_command_line_tells_usage_and_an_unreachable_scheduler_in_one_line(gifs, tmp_path):
    inputs(gifs, tmp_path / "in", ["still.gif"])
    with socket.socket() as closed:  # a port nobody listens on
        closed.bind(("127.0.0.1", 0))
        address = f"tcp://127.0.0.1:{closed.getsockname()[1]}"
    cases = [
        # Wrong usage is told before the scheduler is tried.
        (["--frames", "abc"], 2, 'frames: "abc" is not a frame number or a range A-B'),
        ([], 1, f"caldric: {address}: cannot reach the scheduler: "),
    ]
    for options, code, message in cases:
        result = subprocess.run(
            [sys.executable, "-m", "caldric.dask", "--scheduler", address, "--timeout", "2",
             "in/still.gif", "-o", "out/{stem}.#.png", *options],
            capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60, cwd=tmp_path)
        assert result.returncode == code, result.stderr
        assert message in result.stderr
        assert len(result.stderr.splitlines()) == 1, result.stderr
        assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("options, message", [
    (["--timeout", "-1"], "argument --timeout: needs a finite number of seconds, 0 or more: '-1'"),
    (["--timeout", "nan"], "argument --timeout: needs a finite number of seconds, 0 or more"),
    (["--timeout", "inf"], "argument --timeout: needs a finite number of seconds, 0 or more"),
    (["--timeout", "soon"], "argument --timeout: not a number of seconds: 'soon'"),
    (["--scheduler", "garbage"], "argument --scheduler: 'garbage': missing port number"),
    (["--scheduler", "foo://host:8786"], "argument --scheduler: 'foo://host:8786': unknown address"),
    (["--scheduler", "tcp://host:port"], "argument --scheduler: 'tcp://host:port': "),
    (["--scheduler", "tcp://host:0"], "argument --scheduler: 'tcp://host:0': port 0 is not"),
])
def test_a_bad_timeout_or_scheduler_is_a_usage_error_in_one_line(gifs, tmp_path, options, message):
    # Told as argparse tells any bad value: its usage, one error line, exit 2.
    inputs(gifs, tmp_path / "in", ["still.gif"])
    scheduler = [] if "--scheduler" in options else ["--scheduler", "tcp://127.0.0.1:1"]
    result = subprocess.run(
        [sys.executable, "-m", "caldric.dask", *scheduler, *options, "in/still.gif",
         "-o", "out/{stem}.#.png"],
        capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60, cwd=tmp_path)
    assert result.returncode == 2, result.stderr
    assert "Traceback" not in result.stderr
    errors = [line for line in result.stderr.splitlines() if "error:" in line]
    assert errors == [errors[0]] and message in errors[0], result.stderr
    assert result.stderr.startswith("usage: python3 -m caldric.dask")
    assert not (tmp_path / "out").exists()


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.01)


def test_a_worker_killed_in_the_middle_of_a_file_leaves_whole_outputs(gifs, tmp_path):
    names = ["long_animation.gif", "still.gif", "animation.gif"]
    paths = inputs(gifs, tmp_path / "in", names)
    shutil.copy(paths[0], tmp_path / "in" / "long_b.gif")
    paths.insert(1, tmp_path / "in" / "long_b.gif")
    reference(paths, tmp_path / "expected", "png")
    out = tmp_path / "out"

    with local_cluster() as cluster, distributed.Client(cluster) as client:
        batch = caldric.dask.submit_many(paths, str(out / "{stem}" / "f.####.png"), client)
        first, last = out / "long_animation" / "f.0001.png", out / "long_animation" / "f.0080.png"
        wait_until(first.exists, 60)
        victim = next(worker for worker, keys in client.processing().items()
                      if batch.futures[0].key in keys)
        pid = client.run(os.getpid, workers=[victim])[victim]
        os.kill(pid, signal.SIGKILL)
        assert not last.exists(), "the file was complete before the worker was killed"
        reports = batch.reports()

    assert [r.frames for r in reports] == [80, 80, 1, 5]
    assert all(r.ok for r in reports)
    expected = contents(tmp_path / "expected")
    written = contents(out)
    # The killed worker's temporary file may stay behind, hidden; nothing else.
    leftovers = {name for name in written if name not in expected}
    assert all(os.path.basename(n).startswith(".") and f".caldric-tmp.{pid}." in n for n in leftovers)
    assert {n: written[n] for n in expected} == expected


def run_batch(*arguments, cwd, cpus=None, terminal=False):
    """python3 -m caldric.dask with arguments, optionally on the given CPUs
    (taskset) and on a terminal; (exit code, everything it printed)."""
    command = [sys.executable, "-m", "caldric.dask", *map(str, arguments)]
    if cpus:
        command = ["taskset", "-c", ",".join(map(str, cpus)), *command]
    if not terminal:
        result = subprocess.run(command, capture_output=True, text=True, timeout=120, cwd=cwd,
                                stdin=subprocess.DEVNULL)
        return result.returncode, result.stdout + result.stderr
    import pty
    leader, follower = pty.openpty()
    try:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=follower,
                                   stderr=follower, cwd=cwd)
    finally:
        os.close(follower)
    said = b""
    deadline = time.monotonic() + 120
    try:
        while time.monotonic() < deadline:
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # the terminal closed: every process on it has ended
                break
            if not chunk:
                break
            said += chunk
        return process.wait(timeout=max(1, deadline - time.monotonic())), said.decode(errors="replace")
    finally:
        process.kill()
        os.close(leader)


def test_names_are_filled_in_literally_and_every_frame_is_checked(client, gifs, tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    shutil.copy(gifs / "long_animation.gif", folder / "a.gif")
    shutil.copy(gifs / "animation.gif", folder / "a1.gif")
    (folder / "link.gif").symlink_to(folder / "a.gif")
    out = tmp_path / "out"
    refused = [
        # a.gif's frame 11 and a1.gif's frame 1 are both a11.png.
        ([folder / "a1.gif", folder / "a.gif"], str(out / "{stem}#.png"), "1-20",
         f"{out}/a11.png: would be written from both {folder}/a1.gif and {folder}/a.gif"),
        ([folder / "a.gif", folder / "a.gif"], str(out / "{stem}.#.png"), None,
         f"{folder}/a.gif: is the same file as {folder}/a.gif: give each input once"),
        ([folder / "a.gif", folder / "link.gif"], str(out / "{name}.#.png"), None,
         f"{folder}/link.gif: is the same file as {folder}/a.gif: give each input once"),
        ([folder / "a.gif"], str(out / "f.#.png"), "abc",
         ': frames: "abc" is not a frame number'),
    ]
    for paths, pattern, frames, message in refused:
        with pytest.raises(ValueError) as refusal:
            caldric.dask.submit_many(paths, pattern, client, frames=frames)
        assert message in str(refusal.value)
        assert not out.exists(), "something was made before the batch was refused"

    names = ["shot#1", "100%", "x%d", "{parent}", "a{stem}"]
    for name in names:
        shutil.copy(gifs / "animation.gif", folder / f"{name}.gif")
    reports = caldric.dask.render_many([folder / f"{n}.gif" for n in names],
                                       str(out / "{stem}" / "f.#.png"), client, frames="2,1")
    assert [r.error for r in reports] == [None] * len(names)
    assert [r.output for r in reports] == [str(out / n / "f.#.png") for n in names]
    assert sorted(contents(out)) == sorted(f"{n}/f.{f}.png" for n in names for f in (1, 2))


def test_a_failing_input_makes_no_folder(client, gifs, tmp_path):
    [good] = inputs(gifs, tmp_path / "in", ["still.gif"])
    reports = caldric.dask.render_many([good, tmp_path / "in" / "missing.gif"],
                                       str(tmp_path / "out" / "{stem}" / "f.#.png"), client)
    assert [r.ok for r in reports] == [True, False]
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["still"]


def test_local_workers_take_their_threads_from_the_cpu_affinity(gifs, tmp_path):
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 2:
        pytest.skip("this test runs on one CPU")
    inputs(gifs, tmp_path / "in", ["still.gif", "animation.gif"])
    for workers, threads in [(1, 2), (2, 1)]:
        code, said = run_batch("--local", workers, "-v", "in/still.gif", "in/animation.gif",
                               "-o", f"out{workers}/{{stem}}.#.png", cwd=tmp_path, cpus=cpus[:2])
        assert code == 0, said
        finished = [line for line in said.splitlines() if " frames to " in line]
        assert len(finished) == 2, said
        assert all(line.endswith(f"on {threads} threads") for line in finished), said


def test_a_quiet_batch_on_a_terminal_shows_no_bar_and_no_progress_line(gifs, tmp_path):
    inputs(gifs, tmp_path / "in", ["long_animation.gif", "animation.gif"])
    shown = {}
    for quiet in (False, True):
        code, said = run_batch("--local", 1, *(["-q"] if quiet else []), "in/long_animation.gif",
                               "in/animation.gif", "-o", f"out{quiet}/{{stem}}.#.png",
                               cwd=tmp_path, terminal=True)
        assert code == 0, said
        assert "caldric: frame" not in said  # the workers' own progress line
        assert said.rstrip().endswith("2 of 2 files rendered, 85 frames"), said
        shown[quiet] = said
    assert "Completed" in shown[False]  # Dask's bar, so the terminal was one
    assert "Completed" not in shown[True]
