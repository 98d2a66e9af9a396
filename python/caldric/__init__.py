"""GIF frames through the Caldric plug-ins, as NumPy arrays.

    import caldric
    frames = caldric.imread("shot.gif")      # (n, height, width, channels) uint8
    with caldric.open("shot.gif") as gif:
        first, last = gif[0], gif[-1]        # (height, width, channels) uint8
        linear = gif.read(index=1, dtype="float32")  # linear light in 0-1
    rgba = caldric.imread("shot.gif", mode="RGBA")  # four channels, opaque or not

caldric.open() reads a file, bytes or a file object through the host library
and its plug-ins, found beside the library. Frames are the file's bytes
(uint8) unless float32 (linear light in 0-1) is asked for; mode="RGB" or
"RGBA" fixes their channels. Frames are counted from 0, as image[i] counts. caldric.render() writes frames as PNG or
OpenEXR files with the same writers as the caldric program, and
caldric.dask.render_many() does that for many files on a Dask cluster.
"""

import io as _io
import os as _os
import warnings as _warnings

from . import _caldric
from ._caldric import FormatError, Image, NoImageError, render
from ._version import __version__

# Told once, on import, as caldric tells them before it reads.
for _message in _caldric._plugin_warnings():
    _warnings.warn(_message, RuntimeWarning, stacklevel=2)

__all__ = ["FormatError", "Image", "NoImageError", "MAX_MEMORY_FILE_BYTES", "imread", "open",
           "render", "__version__"]

# The most that open() copies into a memory file from bytes or a file object
# without a descriptor of its own: 1 GiB, the bound caldric puts on its
# standard input.
MAX_MEMORY_FILE_BYTES = _caldric.DEFAULT_MAX_INPUT_BYTES

_CHUNK = 1 << 20


def open(source, lut=None, compositing=None, max_pixels=None, *, mode=None):
    """open(source, lut=None, compositing=None, max_pixels=None, *, mode=None) -> caldric.Image

    Opens an image file through the Caldric plug-ins. source: a path (str or
    os.PathLike), the file's bytes (bytes, bytearray, memoryview), or a binary
    file object. A file object on a regular file is read through a duplicate
    of its descriptor, from the start of the file; bytes and other file
    objects (io.BytesIO, a pipe) are copied into an anonymous memory file of
    at most MAX_MEMORY_FILE_BYTES. lut: None (the reader decides; sRGB for
    GIF), "srgb" or "linear", the table that turns the file's 8-bit samples
    into float32. compositing: None (the reader's default), or the reader
    hint of that name; for GIF "indexed" (the default: kept pixels take the
    current image's colours) or "standard" (each image in its own colours on
    a transparent canvas, as browsers show it); a value no reader takes
    raises ValueError. metadata["suggest/compositing"] says when the frames
    can differ. max_pixels: the most pixels (width x height) a picture may
    have, 0 for no limit but the reader's own; None (the default) takes
    CALDRIC_MAX_PIXELS, else 178956970. A value given here takes precedence
    over CALDRIC_MAX_PIXELS; a negative one raises ValueError, one that is
    not an int TypeError. mode: the channels of every frame read, as
    imageio's imread(uri, mode=...) takes it: None (the file's own: RGB, or
    RGBA when it has alpha), "RGB" (alpha dropped as Pillow's convert("RGB")
    drops it: each pixel keeps the colour it holds, a transparent one
    included) or "RGBA" (alpha 255 throughout for an opaque file). The
    reader fills its rows with those channels: no copy follows. Another
    value raises ValueError.

    Raises FileNotFoundError, PermissionError or another OSError naming the
    path when the file cannot be opened, ValueError for a path with a NUL
    character or a source beyond MAX_MEMORY_FILE_BYTES, TypeError for
    anything else that is not a source, caldric.FormatError when no plug-in
    reads it, MemoryError when its picture is too large to hold or has more
    pixels than the limit (the message names both). A file with
    no image opens, with width 0 and last_frame 0; reading it raises
    caldric.NoImageError.
    """
    options = (lut, compositing, max_pixels, mode)
    if isinstance(source, (str, _os.PathLike)):
        return Image(source, *options)
    if isinstance(source, (bytes, bytearray, memoryview)):
        return _open_memory(lambda write: write(memoryview(source).cast("B")), "<bytes>", options)
    if hasattr(source, "read"):
        return _open_file_object(source, options)
    raise TypeError("caldric.open() takes a path, bytes or a binary file object, not " +
                    type(source).__name__)


def imread(source, index=None, dtype="uint8", lut=None, threads=None, compositing=None,
           max_pixels=None, *, mode=None, premultiplied=False):
    """imread(source, index=None, dtype="uint8", lut=None, threads=None, compositing=None,
    max_pixels=None, *, mode=None, premultiplied=False) -> numpy.ndarray

    Reads source (anything open() takes) as imageio does: index None gives
    every frame, stacked into one array of shape (n, height, width,
    channels); an int (0-based, negative from the end) or a slice gives
    image[index]. dtype: uint8, the file's bytes, or float32, linear light
    in 0-1 through the table lut picks. mode: None, "RGB" or "RGBA", as
    open() takes it. premultiplied: as Image.read() takes it. lut,
    compositing, max_pixels: as open().
    """
    with open(source, lut, compositing, max_pixels, mode=mode) as image:
        if index is None:
            index = slice(None)
        return image.frames(index, dtype=dtype, threads=threads, premultiplied=premultiplied)


def _open_file_object(source, options):
    name = getattr(source, "name", None)
    name = _os.fsdecode(name) if isinstance(name, (str, bytes)) else f"<{type(source).__name__}>"
    if isinstance(source, (_io.TextIOBase)):
        raise TypeError(f"{name}: caldric.open() needs a binary file object, not a text one")
    try:
        descriptor = source.fileno()
    except (AttributeError, OSError, ValueError):
        descriptor = None
    if descriptor is not None and _caldric._is_regular_file(descriptor):
        return Image._from_descriptor(_os.dup(descriptor), name, *options)
    if isinstance(source, _io.BytesIO):
        return _open_memory(lambda write: write(source.getbuffer()), name, options)

    def copy(write):
        while True:
            chunk = source.read(_CHUNK)
            if not chunk:
                return
            if not isinstance(chunk, (bytes, bytearray, memoryview)):
                raise TypeError(f"{name}: caldric.open() needs a binary file object; its read() "
                                f"gave {type(chunk).__name__}")
            write(memoryview(chunk).cast("B"))

    return _open_memory(copy, name, options)


def _open_memory(fill, name, options):
    descriptor = _os.memfd_create("caldric-memory", _os.MFD_CLOEXEC)
    try:
        written = 0

        def write(data):
            nonlocal written
            if written + len(data) > MAX_MEMORY_FILE_BYTES:
                raise ValueError(f"{name}: more than {MAX_MEMORY_FILE_BYTES} bytes, the most "
                                 "caldric copies into memory (caldric.MAX_MEMORY_FILE_BYTES)")
            while data:
                n = _os.write(descriptor, data)
                data = data[n:]
                written += n

        fill(write)
    except BaseException:
        _os.close(descriptor)
        raise
    return Image._from_descriptor(descriptor, name, *options)
