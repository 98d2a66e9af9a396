"""Every failure of caldric.open() and read() is a Python exception of the
kind a Python user catches, naming the file."""

import os
import pathlib
import pickle
import shutil
import subprocess
import sys
import tempfile

import numpy
import pytest

import caldric
from conftest import BUILD, PACKAGE_FOLDER, SUBPROCESS_TIMEOUT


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


def _still(gifs):
    path = gifs / "still.gif"
    with caldric.open(path) as image:
        return path, image.width * image.height, f"{image.width} x {image.height} pixels"


@pytest.mark.parametrize("how", ["path", "bytes", "render"])
def test_max_pixels_refuses_a_larger_picture(gifs, tmp_path, how):
    path, pixels, size = _still(gifs)
    name = "<bytes>" if how == "bytes" else str(path)
    with pytest.raises(MemoryError) as raised:
        if how == "render":
            caldric.render(path, tmp_path / "f.####.png", max_pixels=pixels - 1)
        else:
            caldric.open(path.read_bytes() if how == "bytes" else path, max_pixels=pixels - 1)
    assert str(raised.value) == (f"{name}: the picture is too large: {size}, "
                                 f"more than the limit of {pixels - 1} pixels")
    assert not list(tmp_path.iterdir())


@pytest.mark.parametrize("how", ["path", "bytes", "render"])
@pytest.mark.parametrize("limit", ["exact", 0])
def test_max_pixels_takes_precedence_over_caldric_max_pixels(gifs, tmp_path, monkeypatch, how,
                                                             limit):
    path, pixels, _ = _still(gifs)
    limit = pixels if limit == "exact" else limit
    monkeypatch.setenv("CALDRIC_MAX_PIXELS", "1")
    if how == "render":
        assert caldric.render(path, tmp_path / "f.####.png", max_pixels=limit) == 1
    else:
        caldric.open(path.read_bytes() if how == "bytes" else path, max_pixels=limit).close()


@pytest.mark.parametrize("asked", ["exact", 0, None])
def test_a_pickled_image_keeps_its_pixel_limit(gifs, monkeypatch, asked):
    path, pixels, _ = _still(gifs)
    if asked is None:  # the limit came from the environment
        monkeypatch.setenv("CALDRIC_MAX_PIXELS", str(pixels))
    with caldric.open(path, max_pixels=pixels if asked == "exact" else asked) as image:
        data = pickle.dumps(image)
        want = image[0]
    # Where it is unpickled, CALDRIC_MAX_PIXELS would refuse it.
    monkeypatch.setenv("CALDRIC_MAX_PIXELS", "1")
    with pickle.loads(data) as again:
        numpy.testing.assert_array_equal(again[0], want)


@pytest.mark.parametrize("value, exception", [
    (-1, ValueError),
    (-2**70, ValueError),
    (1.5, TypeError),
    ("100", TypeError),
    (True, TypeError),
])
def test_a_bad_max_pixels_is_refused(gifs, tmp_path, value, exception):
    path = gifs / "still.gif"
    for source in [path, path.read_bytes()]:
        with pytest.raises(exception, match="max_pixels"):
            caldric.open(source, max_pixels=value)
    with pytest.raises(exception, match="max_pixels"):
        caldric.render(path, tmp_path / "f.####.png", max_pixels=value)
    assert not list(tmp_path.iterdir())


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
    for index in [None, 0, slice(None)]:
        with pytest.raises(caldric.NoImageError, match=str(path)):
            caldric.imread(path, index=index)


def run_as_nobody(script, folder):
    """Runs script with the built package as nobody, for what root's rights
    would defeat. A build inside a folder closed to other users (mktemp -d
    makes one) is first copied, with its libraries and plug-ins, into folder."""
    def run(package, environment=None):
        return subprocess.run(
            [sys.executable, "-c", f"import sys; sys.path.insert(0, {str(package)!r})\n" + script],
            user=65534, env=environment, cwd=folder, capture_output=True, text=True,
            timeout=SUBPROCESS_TIMEOUT)

    result = run(PACKAGE_FOLDER)
    if result.returncode == 0 or "No module named" not in result.stderr:
        return result
    lib = pathlib.Path(folder) / "lib"
    shutil.copytree(BUILD / "lib", lib, symlinks=True)
    # The build's own run path still names the closed folder: the library path comes first.
    return run(lib / "python3" / "dist-packages",
               dict(os.environ, LD_LIBRARY_PATH=str(lib),
                    CALDRIC_PLUGIN_PATH=str(lib / "caldric" / "plugins")))


def test_unreadable_file_raises_permission_error(gifs):
    folder = tempfile.mkdtemp(prefix="caldric-unreadable-")
    try:
        os.chmod(folder, 0o755)
        path = os.path.join(folder, "locked.gif")
        with open(gifs / "still.gif", "rb") as source, open(path, "wb") as locked:
            locked.write(source.read())
        os.chmod(path, 0)
        probe = (f"import caldric\n"
                 f"try:\n caldric.open({path!r})\nexcept PermissionError as e:\n"
                 f" print(e.filename, '|', e)\n")
        if os.geteuid() == 0:  # root reads anything: try it as nobody instead
            result = run_as_nobody(probe, folder)
        else:
            result = subprocess.run([sys.executable, "-c", probe], capture_output=True,
                                    text=True, timeout=SUBPROCESS_TIMEOUT)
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


# Each call a user may get wrong, and what it raises: the argument named,
# never pybind11's list of the signatures it takes.
WRONG_CALLS = [
    ("frame_info(True)", lambda image: image.frame_info(True), TypeError, "not bool"),
    # Past any frame, as a list's index past its end: IndexError, naming it.
    ("frame_info(index=2**63)", lambda image: image.frame_info(index=2**63), IndexError,
     "9223372036854775808"),
    ("frame_info(index=True)", lambda image: image.frame_info(index=True), TypeError, "not bool"),
    ("frame_info(index=1.0)", lambda image: image.frame_info(index=1.0), TypeError, "float"),
    ("read(index=True)", lambda image: image.read(index=True), TypeError, "not bool"),
    ("image[True]", lambda image: image[True], TypeError, "must be ints or slices"),
    ("read(threads=2**64)", lambda image: image.read(threads=2**64), ValueError,
     "threads must be at least 1 and at most 1024, not 18446744073709551616"),
    ("read(threads=True)", lambda image: image.read(threads=True), TypeError,
     "threads must be None or an int, not bool"),
    ("frames(0, threads=1.5)", lambda image: image.frames(0, threads=1.5), TypeError, "threads"),
    ("iter(threads=0)", lambda image: image.iter(threads=0), ValueError, "threads"),
    ("open(compositing=1)", lambda image: caldric.open(image.filename, compositing=1), TypeError,
     "compositing must be None or a str, not int"),
    ("Image(lut=1)", lambda image: caldric.Image(image.filename, lut=1), TypeError,
     "lut must be None or a str, not int"),
    ("render(compositing=b'x')",
     lambda image: caldric.render(image.filename, "/nonexistent/f.#.png", compositing=b"x"),
     TypeError, "compositing must be None or a str, not bytes"),
]


@pytest.mark.parametrize("call, exception, message", [c[1:] for c in WRONG_CALLS],
                         ids=[c[0] for c in WRONG_CALLS])
def test_a_wrong_argument_is_named_in_plain_words(gifs, call, exception, message):
    with caldric.open(gifs / "animation.gif") as image:
        with pytest.raises(exception) as raised:
            call(image)
    assert message in str(raised.value)
    assert "incompatible" not in str(raised.value)


@pytest.mark.parametrize("value, exception", [("x", TypeError), (True, TypeError),
                                              (2.0, TypeError), (-1, ValueError)])
def test_max_memory_file_bytes_is_checked_when_set(value, exception):
    before = caldric.MAX_MEMORY_FILE_BYTES
    with pytest.raises(exception, match="MAX_MEMORY_FILE_BYTES"):
        caldric.MAX_MEMORY_FILE_BYTES = value
    assert caldric.MAX_MEMORY_FILE_BYTES == before


def test_reading_a_closed_image_raises_and_attributes_stay(gifs):
    path = gifs / "still.gif"
    image = caldric.open(path)
    image.close()
    assert image.closed and image.width == 37
    with pytest.raises(ValueError, match=f"{path}: the image is closed"):
        image.read()


def test_plugins_that_fail_to_load_or_anyone_may_change_are_warned_of_on_import(tmp_path):
    plugins = tmp_path / "plugins"
    plugins.mkdir()
    module = PACKAGE_FOLDER.parents[1] / "caldric" / "plugins" / "gifReader.so"
    (plugins / "gifReader.so").write_bytes(module.read_bytes())
    (plugins / "broken.so").write_bytes(b"nope")

    def import_warnings():
        code = ("import warnings; warnings.simplefilter('always')\n"
                "with warnings.catch_warnings(record=True) as caught:\n"
                "    import caldric\n"
                "for w in caught: print(f'{w.category.__name__}: {w.message}')")
        result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                env={**os.environ, "CALDRIC_PLUGIN_PATH": str(plugins)},
                                timeout=SUBPROCESS_TIMEOUT, check=True)
        return result.stdout.splitlines()

    [warning] = import_warnings()
    assert warning.startswith(f"RuntimeWarning: {plugins / 'broken.so'}: cannot load plug-in: ")
    (plugins / "broken.so").unlink()
    assert import_warnings() == []
    os.chmod(plugins, 0o1777)
    assert import_warnings() == [f"RuntimeWarning: {plugins}: the plug-in folder is writable by "
                                 "anyone: any user can change the code it loads"]
