"""What the module does as a Python library rather than as the command line:
no wait on a FIFO, paths refused rather than cut at a NUL, Python's own
exceptions and warnings, the GIL let go during a read, a long read stopped by
a signal."""

import io
import itertools
import os
import signal
import subprocess
import sys
import threading
import time

import numpy
import pytest
from PIL import Image as PillowImage

import caldric
from conftest import PACKAGE_FOLDER, SAMPLE, pixels


@pytest.fixture(scope="module")
def large_gif(tmp_path_factory):
    """One 4000 x 3000 frame, no sample of it zero: long enough to read that a
    read can be caught in the middle."""
    path = tmp_path_factory.mktemp("large") / "large.gif"
    y, x = numpy.mgrid[0:3000, 0:4000]
    PillowImage.fromarray(((x ^ y) % 255 + 1).astype(numpy.uint8), "L").save(path)
    return path


def test_a_fifo_is_refused_without_waiting_for_a_writer(tmp_path):
    fifo = tmp_path / "fifo.gif"
    os.mkfifo(fifo)
    probe = ("import sys, caldric\n"
             "try:\n caldric.open(sys.argv[1])\n"
             "except OSError as e:\n print(e)\n")
    result = subprocess.run([sys.executable, "-c", probe, str(fifo)], capture_output=True,
                            text=True, timeout=60)
    assert result.stdout.strip() == f"{fifo}: is a FIFO, not a regular file", result.stderr


@pytest.mark.parametrize("path", [str(SAMPLE) + "\0x", os.fsencode(SAMPLE) + b"\0x"])
def test_a_path_with_a_nul_is_refused_not_cut_short(path, tmp_path):
    class Given(os.PathLike):
        def __fspath__(self):
            return path

    for source in [Given()] + ([path] if isinstance(path, str) else []):
        with pytest.raises(ValueError, match="NUL"):
            caldric.open(source)
    with pytest.raises(ValueError, match="NUL"):
        caldric.render(SAMPLE, Given() if isinstance(path, str) else str(tmp_path / "a\0b.png"))


@pytest.mark.parametrize("frames, exception, message", [
    ([2**40], ValueError, "1099511627776 is not a frame number"),
    ([-2**31 - 1], ValueError, "is not a frame number"),
    ([1, "2"], TypeError, "frames must hold ints"),
    ([True], TypeError, "frames must hold ints"),
    ([], ValueError, "frames is empty"),
    ("1-x", ValueError, "frames"),
])
def test_render_refuses_frames_that_are_not_numbers(tmp_path, frames, exception, message):
    with pytest.raises(exception, match=message):
        caldric.render(SAMPLE, tmp_path / "f.####.png", frames=frames)
    assert not list(tmp_path.iterdir())


def test_render_takes_a_generator_and_warns_through_python(tmp_path):
    with pytest.warns(UserWarning, match="frames 9-10 are past the last frame"):
        written = caldric.render(SAMPLE, tmp_path / "f.####.png", frames=(f for f in [7, 9, 10]))
    assert written == 3
    assert sorted(p.name for p in tmp_path.iterdir()) == ["f.0007.png", "f.0009.png", "f.0010.png"]


def test_many_repeats_need_force_named_as_python_names_it(tmp_path):
    with pytest.raises(ValueError) as refused:
        caldric.render(SAMPLE, tmp_path / "f.####.png", frames="1-801")
    assert "more than 100 times the 8 the file holds: pass force=True" in str(refused.value)
    assert "--" not in str(refused.value)
    with pytest.warns(UserWarning):
        assert caldric.render(SAMPLE, tmp_path / "f.####.png", frames="1-801", force=True) == 801


def test_a_refused_setting_is_named_by_its_keyword_argument(tmp_path):
    with pytest.raises(ValueError) as refused:
        caldric.render(SAMPLE, tmp_path / "f.####.png", full_float=True)
    assert str(refused.value) == f"{tmp_path}/f.####.png: full_float=True is for .exr output"
    assert not list(tmp_path.iterdir())


def test_a_pattern_without_a_frame_number_for_several_frames_is_a_value_error(tmp_path):
    with pytest.raises(ValueError, match="holds no frame number"):
        caldric.render(SAMPLE, tmp_path / "f.png")
    assert caldric.render(SAMPLE, tmp_path / "f.png", frames=[3]) == 1


def test_the_most_threads_allowed_work(tmp_path):
    with caldric.open(SAMPLE) as image:
        numpy.testing.assert_array_equal(image.read(index=1, threads=1024),
                                         image.read(index=1, threads=1))
    for extension in ["png", "exr"]:
        assert caldric.render(SAMPLE, tmp_path / f"f.####.{extension}", threads=1024) == 8


def test_the_gil_is_let_go_while_a_frame_is_read(large_gif):
    counted = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counted[0] += 1

    with caldric.open(large_gif) as image:
        counter = threading.Thread(target=count)
        counter.start()
        try:
            time.sleep(0.01)
            before = counted[0]
            image.read(threads=1)  # one call: a held GIL would stop the counter throughout
            after = counted[0]
        finally:
            stop.set()
            counter.join(timeout=30)
    assert after > before


INTERRUPTED_READ = """
import os, signal, sys, threading, time, numpy, caldric

class Stopped(Exception):
    pass

def on_signal(number, frame):
    raise Stopped

signal.signal(signal.SIGINT, on_signal)
image = caldric.open(sys.argv[1])
out = numpy.zeros((image.height, image.width, image.channels), numpy.uint8)

def signal_once_the_first_band_is_in(read_over, sent):
    # Waits for the read's progress, not for a time: a loaded machine only
    # makes the read slower.
    while not read_over.is_set():
        if out[0].any():
            sent.set()
            os.kill(os.getpid(), signal.SIGINT)
            return

for attempt in range(200):
    out[:] = 0
    read_over, sent = threading.Event(), threading.Event()
    watcher = threading.Thread(target=signal_once_the_first_band_is_in, args=(read_over, sent))
    watcher.start()
    try:
        try:
            image.read(out=out, threads=1)
        finally:
            read_over.set()
            watcher.join()
        if sent.is_set():  # the whole read was in before the signal: it is handled here
            while True:
                time.sleep(0.01)
    except Stopped:
        rows = out.any(axis=(1, 2))
        if rows[0] and not rows[-1]:  # stopped between its first and last row
            print("stopped in the middle")
            break
"""


def test_a_signal_stops_a_long_read_between_bands_of_rows(large_gif):
    result = subprocess.run([sys.executable, "-c", INTERRUPTED_READ, str(large_gif)],
                            capture_output=True, text=True, timeout=120)
    assert result.stdout.strip() == "stopped in the middle", result.stderr[-2000:]


class Reader:
    """A binary stream with no descriptor, as a socket's or an archive's."""

    def __init__(self, data):
        self.stream = io.BytesIO(data)

    def read(self, size=-1):
        return self.stream.read(size)


@pytest.mark.parametrize("kind", ["str", "PathLike", "bytes", "bytearray", "memoryview",
                                  "strided memoryview", "BytesIO", "file", "reader",
                                  "image by path", "image from bytes"])
def test_render_takes_every_source_open_takes(tmp_path, kind):
    data = SAMPLE.read_bytes()
    caldric.render(SAMPLE, tmp_path / "expected" / "f.####.png", make_folders=True)
    doubled = bytes(b for byte in data for b in (byte, 0))
    sources = {
        "str": lambda: str(SAMPLE), "PathLike": lambda: SAMPLE, "bytes": lambda: data,
        "bytearray": lambda: bytearray(data), "memoryview": lambda: memoryview(data),
        "strided memoryview": lambda: memoryview(doubled)[::2],
        "BytesIO": lambda: io.BytesIO(data), "file": lambda: open(SAMPLE, "rb"),
        "reader": lambda: Reader(data), "image by path": lambda: caldric.open(SAMPLE),
        "image from bytes": lambda: caldric.open(data),
    }
    source = sources[kind]()
    written = caldric.render(source, tmp_path / "out" / "f.####.png", make_folders=True)
    assert written == 8
    expected = {p.name: p.read_bytes() for p in (tmp_path / "expected").iterdir()}
    assert {p.name: p.read_bytes() for p in (tmp_path / "out").iterdir()} == expected
    if not kind.startswith("image"):
        with caldric.open(sources[kind]()) as image:  # and open() takes it too
            assert len(image) == 8


def test_render_of_an_open_image_keeps_how_it_was_opened(gifs, tmp_path):
    path = gifs / "compositing_restore_first.gif"
    for model in ["indexed", "standard"]:
        with caldric.open(path.read_bytes(), compositing=model) as image:
            expected = image.read(index=1)
            caldric.render(image, tmp_path / model / "f.#.png", frames=2, make_folders=True)
        assert (pixels(tmp_path / model / "f.2.png") == expected).all(), model


def test_render_frames_take_an_int_a_str_or_ints_read_lazily(tmp_path):
    assert caldric.render(SAMPLE, tmp_path / "f.####.png", frames=3) == 1
    assert caldric.render(SAMPLE, tmp_path / "g.####.png", frames="2-3") == 2
    for refused in [b"1-2", bytearray(b"1"), 2.0, True]:
        with pytest.raises(TypeError, match="frames must"):
            caldric.render(SAMPLE, tmp_path / "h.####.png", frames=refused)
    # An endless generator is read no further than a render would go ahead with.
    counted = itertools.count(1)
    with pytest.raises(ValueError, match="more than 100 times the 8 the file holds"):
        caldric.render(SAMPLE, tmp_path / "h.####.png", frames=counted)
    assert next(counted) == 802
    assert not list(tmp_path.glob("h.*"))


def test_messages_show_only_a_short_prefix_of_what_was_given(tmp_path):
    for source in [b"\xff" * (50 << 20), "x" * (1 << 20), "\u202e" * 5000]:
        with pytest.raises((caldric.FormatError, OSError)) as refused:
            caldric.render(source, tmp_path / "f.####.png")
        assert len(str(refused.value)) < 300 and "\u202e" not in str(refused.value)
    with pytest.raises(ValueError) as refused:
        caldric.open("\u202e" * 5000 + "\0")
    assert len(str(refused.value)) < 300 and "\u202e" not in str(refused.value)
