"""Every failure of caldric.open() and read() is a Python exception of the
kind a Python user catches, naming the file."""

import os
import subprocess
import sys
import tempfile

import numpy
import pytest

import caldric
from conftest import PACKAGE_FOLDER, SUBPROCESS_TIMEOUT


@pytest.mark.parametrize("name, exception", [
    ("missing.gif", FileNotFoundError),
    (".", IsADirectoryError),
    ("not_a_gif.gif", caldric.FormatError),
    ("huge_screen.gif", MemoryError),
])
def test_open_raises_naming_the_file(gifs, name, exception):
    path = gifs / name
    with pytest.raises(exception) as raised:
        caldric.open(path)
    assert str(path) in str(raised.value)
    if issubclass(exception, OSError):
        assert raised.value.filename == str(path)


def test_the_pixel_limit_is_read_from_caldric_max_pixels(gifs, monkeypatch):
    path = gifs / "still.gif"
    with caldric.open(path) as image:
        pixels = image.width * image.height
        size = f"{image.width} x {image.height} pixels"
    monkeypatch.setenv("CALDRIC_MAX_PIXELS", str(pixels - 1))
    with pytest.raises(MemoryError) as raised:
        caldric.open(path)
    assert str(raised.value) == (f"{path}: the picture is too large: {size}, "
                                 f"more than the limit of {pixels - 1} pixels")
    monkeypatch.setenv("CALDRIC_MAX_PIXELS", str(pixels))
    caldric.open(path).close()


def test_format_and_no_image_errors_are_value_errors():
    assert issubclass(caldric.FormatError, ValueError)
    assert issubclass(caldric.NoImageError, ValueError)


def test_a_file_with_no_image_opens_and_read_raises(gifs):
    path = gifs / "no_image.gif"
    with caldric.open(path) as image:
        assert (image.width, image.height, image.channels, image.last_frame) == (0, 0, 0, 0)
        assert list(image) == []
        with pytest.raises(caldric.NoImageError, match=str(path)):
            image.read()


def test_unreadable_file_raises_permission_error(gifs):
    folder = tempfile.mkdtemp(prefix="caldric-unreadable-")
    try:
        os.chmod(folder, 0o755)
        path = os.path.join(folder, "locked.gif")
        with open(gifs / "still.gif", "rb") as source, open(path, "wb") as locked:
            locked.write(source.read())
        os.chmod(path, 0)
        # root reads anything: try it as nobody instead.
        probe = (f"import sys; sys.path.insert(0, {str(PACKAGE_FOLDER)!r}); import caldric\n"
                 f"try:\n caldric.open({path!r})\nexcept PermissionError as e:\n"
                 f" print(e.filename, '|', e)\n")
        user = 65534 if os.geteuid() == 0 else None
        result = subprocess.run([sys.executable, "-c", probe], user=user, capture_output=True,
                                text=True, timeout=SUBPROCESS_TIMEOUT)
        if result.returncode != 0 and "No module named" in result.stderr:
            pytest.skip("the build tree is not readable by nobody")
        assert result.stdout.startswith(f"{path} | "), result.stdout + result.stderr
        assert "Permission denied" in result.stdout
    finally:
        os.chmod(folder, 0o700)
        subprocess.run(["rm", "-rf", folder], timeout=SUBPROCESS_TIMEOUT)


@pytest.mark.parametrize("dtype", [numpy.float64, numpy.int8, numpy.bool_, numpy.uint16, "f2"])
def test_other_dtypes_are_type_errors(gifs, dtype):
    with caldric.open(gifs / "still.gif") as image:
        for read in [lambda: image.read(dtype=dtype), lambda: image.frames(0, dtype=dtype),
                     lambda: image.iter(dtype=dtype)]:
            with pytest.raises(TypeError, match="uint8 or numpy.float32"):
                read()


def test_wrong_arguments_say_what_is_allowed(gifs):
    with caldric.open(gifs / "still.gif") as image:
        for threads in [0, 1025]:
            with pytest.raises(ValueError, match="at least 1 and at most 1024"):
                image.read(threads=threads)
    with pytest.raises(ValueError, match="srgb"):
        caldric.open(gifs / "still.gif", lut="rec709")


def test_reading_a_closed_image_raises_and_attributes_stay(gifs):
    path = gifs / "still.gif"
    image = caldric.open(path)
    image.close()
    assert image.closed and image.width == 37
    with pytest.raises(ValueError, match=f"{path}: the image is closed"):
        image.read()
