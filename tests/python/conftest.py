"""Shared fixtures of the Python module's tests.

They test the module as built: the package in the build tree's
lib/python3/dist-packages (CALDRIC_BUILD names the build folder, default
build/), the real caldric program as the reference, and the fixture GIFs the
test helper writes with the test-side GIF writer.
"""

import json
import os
import pathlib
import struct
import subprocess
import sys

import numpy
import pytest

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("CALDRIC_BUILD", REPOSITORY / "build")).resolve()
PACKAGE_FOLDER = BUILD / "lib" / "python3" / "dist-packages"
CALDRIC = BUILD / "bin" / "caldric"
HELPER = BUILD / "bin" / "python_fixtures"
SAMPLE = REPOSITORY / "examples" / "sample.gif"

# This process imports the built package; so do the Dask workers it starts.
# Neither leaves compiled files in the build tree, which the install copies.
sys.dont_write_bytecode = True
os.environ["PYTHONDONTWRITEBYTECODE"] = "1"
sys.path.insert(0, str(PACKAGE_FOLDER))
os.environ["PYTHONPATH"] = os.pathsep.join(
    [str(PACKAGE_FOLDER)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])

# Longest a program the tests start may take before the test fails as hung.
SUBPROCESS_TIMEOUT = 120


# Fixtures every frame of which the tests compare with caldric render.
PICTURES = ["still.gif", "interlaced.gif", "animation.gif", "damaged.gif"]


def run_caldric(*args, check=True):
    result = subprocess.run([str(CALDRIC), *map(str, args)], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, timeout=SUBPROCESS_TIMEOUT)
    if check and result.returncode != 0:
        raise AssertionError(f"caldric {' '.join(map(str, args))}: {result.stderr}")
    return result


def info(path, compositing="standard"):
    """caldric info --json of one file, as a dict, under the model Python
    defaults to (named: caldric's own default need not be Python's)."""
    # A file that holds no image is described, then fails.
    return json.loads(run_caldric("info", "--json", "--compositing", compositing, path,
                                  check=False).stdout)


def pixels(path):
    """A PNG's bytes or an EXR's floats, read back with libpng or OpenEXR,
    as a (height, width, channels) array."""
    result = subprocess.run([str(HELPER), "pixels", str(path)], capture_output=True, check=True,
                            timeout=SUBPROCESS_TIMEOUT)
    header, _, data = result.stdout.partition(b"\n")
    width, height, channels = map(int, header.split())
    dtype = numpy.float32 if str(path).endswith(".exr") else numpy.uint8
    return numpy.frombuffer(data, dtype=dtype).reshape(height, width, channels)


def rendered(path, folder, frames, extension, compositing="standard"):
    """What caldric render writes when asked for frames (distinct numbers, read
    in that order), under the model named: one array per frame, .png bytes or
    --float .exr floats."""
    folder.mkdir(parents=True, exist_ok=True)
    options = ["--float"] if extension == "exr" else []
    options += ["--compositing", compositing]
    run_caldric("render", path, "-o", folder / f"f.####.{extension}",
                "--frames", ",".join(map(str, frames)), *options)
    return [pixels(folder / f"f.{frame:04d}.{extension}") for frame in frames]


@pytest.fixture(scope="session")
def gifs(tmp_path_factory):
    """Folder of the fixture GIFs (see python_fixtures.cpp)."""
    folder = tmp_path_factory.mktemp("gifs")
    subprocess.run([str(HELPER), "write", str(folder)], check=True, capture_output=True,
                   timeout=SUBPROCESS_TIMEOUT)
    return folder


def _sub_blocks(data):
    return b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255]
                    for i in range(0, len(data), 255)) + b"\0"


# One pixel's codes at minimum code size 2: clear, index 0, end; and two
# pixels whose second code names a table entry not yet made.
SOUND_CODES = b"\x02\x44\x01\x00"
CORRUPT_CODES = b"\x02\xc4\x0b\x00"


def tiny_gif(comment=None, xmp=None, codes=SOUND_CODES, width=1, trailer=True):
    """A GIF of one image, width x 1 on a black and white table, with a
    comment and an XMP packet of the bytes given: small enough to write here
    with any bytes in its text."""
    data = b"GIF89a" + struct.pack("<HHBBB", width, 1, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
    if comment is not None:
        data += b"\x21\xfe" + _sub_blocks(comment)
    if xmp is not None:
        # The packet's bytes as they are, then the 258-byte magic trailer.
        data += b"\x21\xff\x0bXMP DataXMP" + xmp + b"\x01" + bytes(range(255, -1, -1)) + b"\0"
    data += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, 1, 0) + b"\x02" + codes
    return data + (b"\x3b" if trailer else b"")
