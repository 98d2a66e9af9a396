"""The image as Python users expect it, checked against Pillow's pixels: a
sequence of frames counted from 0, bytes and file objects as sources, arrays
the caller owns, pickling by path."""

import io
import os
import pickle
import subprocess
import sys

import numpy
import pytest
from PIL import Image as PillowImage
from PIL import ImageSequence

import caldric
from conftest import SAMPLE

# Files whose every frame Pillow composes as the reader does under the
# default model; large_animation's first image leaves part of the screen
# uncovered, which Pillow 9 paints with the background colour as the
# reader's own model does, where the standard model leaves it clear.
ORACLE_FILES = ["still.gif", "interlaced.gif", "large_animation.gif", "long_animation.gif"]
MODEL = {"large_animation.gif": "indexed"}


def pillow_frames(path, channels):
    with PillowImage.open(path) as gif:
        mode = "RGBA" if channels == 4 else "RGB"
        return numpy.stack([numpy.asarray(f.convert(mode)) for f in ImageSequence.Iterator(gif)])


@pytest.fixture(params=["sample.gif"] + ORACLE_FILES)
def oracle(request, gifs):
    path = SAMPLE if request.param == "sample.gif" else gifs / request.param
    model = MODEL.get(request.param, "standard")
    with caldric.open(path, compositing=model) as image:
        channels = image.channels
    return path, pillow_frames(path, channels), model


# What a frame shows may depend on the frame read before it (moving backwards
# lays the replayed images over the canvas as it is), so each case starts
# with a fresh image, and a slice going backwards is compared with reading
# its frames one by one in the same order.
def test_indexing_slicing_and_imread_give_pillows_frames(oracle):
    path, expected, model = oracle
    n = len(expected)
    assert len(caldric.open(path, compositing=model)) == caldric.open(path, compositing=model).n_frames == n
    for index in [0, n - 1, -1, -n, n // 2]:
        numpy.testing.assert_array_equal(caldric.open(path, compositing=model)[index], expected[index],
                                         err_msg=str(index))
    for part in [slice(None), slice(1, None, 2), slice(-2, None), slice(5, 2), slice(0, 10**9)]:
        got = caldric.open(path, compositing=model)[part]
        assert got.dtype == numpy.uint8 and got.shape[1:] == expected.shape[1:]
        numpy.testing.assert_array_equal(got, expected[part], err_msg=str(part))
    one_by_one = caldric.open(path, compositing=model)
    numpy.testing.assert_array_equal(
        caldric.open(path, compositing=model)[::-1], [one_by_one.read(index=k - 1) for k in range(n, 0, -1)])
    numpy.testing.assert_array_equal(numpy.asarray(caldric.open(path, compositing=model)), expected)
    numpy.testing.assert_array_equal(caldric.imread(path, compositing=model), expected)
    numpy.testing.assert_array_equal(caldric.imread(path, compositing=model, index=-1), expected[-1])
    floats = caldric.imread(path, compositing=model, index=slice(0, 2), dtype="float32", lut="linear")
    numpy.testing.assert_array_equal(floats, expected[:2].astype(numpy.float32) / 255)


@pytest.mark.parametrize("index, exception", [
    (8, IndexError), (-9, IndexError), (2**64, IndexError), ("1", TypeError), (1.0, TypeError)])
def test_indices_outside_the_frames_or_not_ints_are_refused(index, exception):
    with caldric.open(SAMPLE) as image:
        with pytest.raises(exception):
            image[index]


def sources(path):
    data = path.read_bytes()

    class Reader:  # a file object with read() and nothing else
        def __init__(self):
            self.stream = io.BytesIO(data)

        def read(self, size=-1):
            return self.stream.read(size)

    read, write = os.pipe()
    with os.fdopen(write, "wb") as pipe:  # small enough for the pipe's buffer
        pipe.write(data)
    return {
        "bytes": (lambda: data, "<bytes>"),
        "bytearray": (lambda: bytearray(data), "<bytes>"),
        "memoryview": (lambda: memoryview(data), "<bytes>"),
        "BytesIO": (lambda: io.BytesIO(data), "<BytesIO>"),
        "file": (lambda: open(path, "rb"), str(path)),
        "reader": (Reader, "<Reader>"),
        "pipe": (lambda: os.fdopen(read, "rb"), None),
    }


@pytest.mark.parametrize("kind", ["bytes", "bytearray", "memoryview", "BytesIO", "file", "reader",
                                  "pipe"])
def test_every_kind_of_source_reads_as_the_path_does(kind):
    make, name = sources(SAMPLE)[kind]
    source = make()
    with caldric.open(SAMPLE) as by_path, caldric.open(source) as image:
        if name is not None:
            assert image.filename == name
        numpy.testing.assert_array_equal(image[:], by_path[:])
        numpy.testing.assert_array_equal(image.read(index=1, dtype="float32"),
                                         by_path.read(index=1, dtype="float32"))
    if hasattr(source, "close"):
        assert not source.closed  # the caller's, to close
        source.close()


def test_a_file_object_is_read_from_its_start_through_a_descriptor_of_its_own():
    with open(SAMPLE, "rb") as file:
        file.seek(10)
        with caldric.open(file) as image:
            file.close()  # the image keeps its own descriptor
            numpy.testing.assert_array_equal(image[-1], caldric.imread(SAMPLE, index=-1))


@pytest.mark.parametrize("source, exception, message", [
    (io.StringIO("GIF89a"), TypeError, "binary file object"),
    (12, TypeError, "takes a path, bytes or a binary file object"),
    (b"PNG, not GIF", caldric.FormatError, "<bytes>"),
    (b"", caldric.FormatError, "<bytes>"),
])
def test_sources_that_are_not_images_are_refused(source, exception, message):
    with pytest.raises(exception, match=message):
        caldric.open(source)


def test_memory_files_are_bounded(monkeypatch):
    monkeypatch.setattr(caldric, "MAX_MEMORY_FILE_BYTES", 1000)
    data = SAMPLE.read_bytes()
    assert len(data) > 1000
    for source in [data, io.BytesIO(data)]:
        with pytest.raises(ValueError, match="more than 1000 bytes"):
            caldric.open(source)
    with open(SAMPLE, "rb") as file:  # a regular file is not copied
        assert caldric.open(file).n_frames == 8


def test_a_bytesio_past_its_start_is_read_from_its_position_and_keeps_it():
    # As documented: a BytesIO is read from its position to its end, and
    # opening it leaves the caller's position where it was.
    data = SAMPLE.read_bytes()
    with caldric.open(SAMPLE) as reference:
        expected = reference[:]
    for junk in [1, 10]:
        stream = io.BytesIO(b"x" * junk + data)
        stream.seek(junk)
        with caldric.open(stream) as image:
            numpy.testing.assert_array_equal(image[:], expected)
        assert stream.tell() == junk
    stream = io.BytesIO(data)
    stream.seek(1)
    with pytest.raises(caldric.FormatError):
        caldric.open(stream)
    assert stream.tell() == 1


def test_out_is_filled_and_returned():
    with caldric.open(SAMPLE) as image:
        for dtype in [numpy.uint8, numpy.float32]:
            out = numpy.full((40, 64, 4), 7, dtype=dtype)
            assert image.read(index=2, dtype=dtype, out=out) is out
            numpy.testing.assert_array_equal(out, image.read(index=2, dtype=dtype))


@pytest.mark.parametrize("out, message", [
    (numpy.zeros((40, 64, 3), numpy.uint8), r"must be a \(40, 64, 4\) uint8 array"),
    (numpy.zeros((40, 64, 4), numpy.float32), r"must be a \(40, 64, 4\) uint8 array"),
    (numpy.zeros((40 * 64 * 4,), numpy.uint8), "must be a"),
    (numpy.zeros((64, 40, 4), numpy.uint8).transpose(1, 0, 2), "C-contiguous"),
    (numpy.zeros((40, 64, 4), numpy.uint8, order="F"), "C-contiguous"),
    (numpy.zeros((40, 64, 4), numpy.uint8).view(), "read-only"),
    (bytearray(40 * 64 * 4), "numpy.ndarray"),
])
def test_a_wrong_out_is_refused_untouched(out, message):
    if message == "read-only":
        out.flags.writeable = False
    with caldric.open(SAMPLE) as image:
        with pytest.raises(ValueError, match=message):
            image.read(index=2, out=out)
    if isinstance(out, numpy.ndarray):
        assert not out.any()


PICKLED_CHILD = """
import pickle, sys
image = pickle.loads(sys.stdin.buffer.read())
print(image.filename, repr(float(image.read(index=2, dtype="float32").sum())))
"""


def test_an_image_opened_by_path_pickles_to_a_child_process():
    with caldric.open(SAMPLE, lut="linear") as image:
        data = pickle.dumps(image)
        want = f"{SAMPLE} {float(image.read(index=2, dtype='float32').sum())!r}"
    result = subprocess.run([sys.executable, "-c", PICKLED_CHILD], input=data,
                            capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.decode().strip() == want  # the linear table, reopened


@pytest.mark.parametrize("kind", ["bytes", "BytesIO", "file"])
def test_an_image_not_opened_by_path_refuses_pickling(kind):
    make, _ = sources(SAMPLE)[kind]
    with caldric.open(make()) as image:
        with pytest.raises(TypeError, match="cannot be pickled.*pickle its path instead"):
            pickle.dumps(image)


def test_a_bytes_io_is_read_from_its_position_which_it_keeps():
    data = SAMPLE.read_bytes()
    stream = io.BytesIO(b"not the file " + data)
    stream.seek(13)
    with caldric.open(stream) as image:
        assert len(image) == 8
        assert (image[0] == caldric.imread(data, index=0)).all()
    assert stream.tell() == 13


def test_a_file_object_keeps_its_position_while_images_read_it(tmp_path):
    with open(SAMPLE, "rb") as file:
        file.seek(5)
        with caldric.open(file) as image, caldric.open(file) as again:
            for k in range(len(image)):  # the two take turns on one file
                assert (image[k] == again[k]).all()
            caldric.render(image, tmp_path / "f.#.png", frames=2)
            assert (image[-1] == again[-1]).all()
        assert file.tell() == 5
