"""GIF frames through the Caldric plug-ins, as NumPy arrays.

    import caldric
    frames = caldric.imread("shot.gif")      # (n, height, width, channels) uint8
    with caldric.open("shot.gif") as gif:
        first, last = gif[0], gif[-1]        # (height, width, channels) uint8
        linear = gif.read(index=1, dtype="float32")  # linear light in 0-1
    rgba = caldric.imread("shot.gif", mode="RGBA")  # four channels, opaque or not

caldric.open() reads a file, bytes or a file object through the host library
and its plug-ins, found beside the library. The module reads GIF files; it
writes no GIF (write one with Pillow or imageio). Frames are the picture the
file shows, as browsers, Pillow and ffmpeg show it (compositing="standard"),
in the file's bytes (uint8) unless float32 (linear light in 0-1) is asked
for; compositing="indexed" gives the reader's own model instead, and
mode="RGB" or "RGBA" fixes their channels. Frames are counted from 0, as
image[i] counts. A damaged file is read as far as it goes with a
caldric.DamageWarning, or refused with caldric.DamagedError under
strict=True. caldric.render() writes frames as PNG or OpenEXR files with the
same writers as the caldric program, and
caldric.dask.render_many() does that for many files on a Dask cluster.

Text the file holds (comments, metadata values) comes back as str with every
byte kept: bytes that are not UTF-8 are surrogate escapes, as os.fsdecode()
makes them, and os.fsencode(text) gives the file's bytes back.
"""

import io as _io
import itertools as _itertools
import os as _os
import sys as _sys
import types as _types
import warnings as _warnings
import weakref as _weakref

from . import _caldric
from ._caldric import DamagedError, DamageWarning, FormatError, Image, NoImageError
from ._version import __version__

# Told once, on import, as caldric tells them before it reads.
for _message in _caldric._plugin_warnings():
    _warnings.warn(_message, RuntimeWarning, stacklevel=2)

__all__ = ["DamagedError", "DamageWarning", "FormatError", "Image", "NoImageError",
           "MAX_MEMORY_FILE_BYTES", "imread", "open", "render", "__version__"]

_CHUNK = 1 << 20
# Frames asked for per frame the file holds that a render goes ahead with
# unless forced, as caldric render: an iterable of frames is read no further.
_MAX_REPEATS = 100
# The longest file name a message shows of a caller's source.
_SHOWN = 60


class _Module(_types.ModuleType):
    """The module, checking MAX_MEMORY_FILE_BYTES when it is set."""

    @property
    def MAX_MEMORY_FILE_BYTES(self):
        """The most that open() copies into a memory file from bytes or a file
        object without a descriptor of its own: 1 GiB by default, the bound
        caldric puts on its standard input. An int of at least 0."""
        return self.__dict__["_max_memory_file_bytes"]

    @MAX_MEMORY_FILE_BYTES.setter
    def MAX_MEMORY_FILE_BYTES(self, value):
        if not isinstance(value, int) or isinstance(value, bool):
            raise TypeError("caldric.MAX_MEMORY_FILE_BYTES must be an int, not "
                            f"{type(value).__name__}")
        if value < 0:
            raise ValueError(f"caldric.MAX_MEMORY_FILE_BYTES must be at least 0, not {value}")
        self.__dict__["_max_memory_file_bytes"] = value


_max_memory_file_bytes = _caldric.DEFAULT_MAX_INPUT_BYTES
_sys.modules[__name__].__class__ = _Module

# The descriptor an image opened from bytes or a file object was read
# through, kept (a duplicate) so that render() can read it again; closed with
# the image object.
_descriptors = _weakref.WeakKeyDictionary()


def open(source, lut=None, compositing="standard", max_pixels=None, *, mode=None, strict=False):
    """open(source, lut=None, compositing="standard", max_pixels=None, *, mode=None, strict=False) -> caldric.Image

    Opens an image file through the Caldric plug-ins. source: a path (str or
    os.PathLike), the file's bytes (bytes, bytearray, memoryview; one that
    is not C-contiguous is copied), or a binary file object. A file object on
    a regular file is read through a descriptor of its own on that file (the
    file opened again through /proc/self/fd), from the start of the file,
    and its position is left as it was; an io.BytesIO is read from its
    position to its end, which it keeps; bytes and other file
    objects (a pipe, read from where they are to their end) are copied into
    an anonymous memory file of at most MAX_MEMORY_FILE_BYTES. lut: None (the
    reader decides; sRGB for GIF), "srgb" or "linear", the table that turns
    the file's 8-bit samples into float32. compositing: "standard" (the
    default: each image in its own colours on a transparent canvas, as
    browsers, Pillow and ffmpeg show it), "indexed" (the GIF reader's own
    model: kept pixels take the current image's colours) or None (no hint:
    the reader's own default, "indexed" for GIF); a value no reader takes
    raises ValueError, one that is not a str TypeError.
    metadata["suggest/compositing"] says when the frames can differ.
    max_pixels: the most pixels (width x height) a picture may have, 0 for no
    limit but the reader's own; None (the default) takes CALDRIC_MAX_PIXELS,
    else 178956970. A value given here takes precedence over
    CALDRIC_MAX_PIXELS; a negative one raises ValueError, one that is not an
    int TypeError. mode: the channels of every frame read, as
    imageio's imread(uri, mode=...) takes it: None (the file's own: RGB, or
    RGBA when it has alpha), "RGB" (alpha dropped as Pillow's convert("RGB")
    drops it: each pixel keeps the colour it holds, a transparent one
    included) or "RGBA" (alpha 255 throughout for an opaque file). The
    reader fills its rows with those channels: no copy follows. Another
    value raises ValueError. strict: False warns once
    (caldric.DamageWarning) when the file is found damaged, at open or by a
    read, and reads it as far as it goes; True raises caldric.DamagedError
    instead.

    Raises FileNotFoundError, PermissionError or another OSError naming the
    path when the file cannot be opened, ValueError for a path with a NUL
    character or a source beyond MAX_MEMORY_FILE_BYTES, TypeError for
    anything else that is not a source, caldric.FormatError when no plug-in
    reads it, caldric.DamagedError (an OSError) for a damaged file under
    strict=True, MemoryError when its picture is too large to hold or has
    more pixels than the limit (the message names both). A file with no
    image opens, with width 0 and last_frame 0; reading it raises
    caldric.NoImageError.
    """
    options = (lut, compositing, max_pixels, mode)
    if isinstance(source, (str, _os.PathLike)):
        return Image(source, *options, strict=strict)
    descriptor, name = _descriptor_of(source)
    try:
        kept = _reopened(descriptor)
    except BaseException:
        _os.close(descriptor)
        raise
    try:
        image = Image._from_descriptor(descriptor, name, *options, strict)
    except BaseException:
        _os.close(kept)
        raise
    _descriptors[image] = kept
    _weakref.finalize(image, _os.close, kept)
    return image


def imread(source, index=None, dtype="uint8", lut=None, threads=None, compositing="standard",
           max_pixels=None, *, mode=None, premultiplied=False, strict=False):
    """imread(source, index=None, dtype="uint8", lut=None, threads=None, compositing="standard",
    max_pixels=None, *, mode=None, premultiplied=False, strict=False) -> numpy.ndarray

    Reads source (anything open() takes) as imageio does: index None gives
    every frame, stacked into one array of shape (n, height, width,
    channels); an int (0-based, negative from the end) or a slice gives
    image[index]. dtype: uint8, the file's bytes, or float32, linear light
    in 0-1 through the table lut picks. mode: None, "RGB" or "RGBA", as
    open() takes it. premultiplied: as Image.read() takes it. lut,
    compositing, max_pixels, strict: as open(). A file that holds no image
    raises caldric.NoImageError.
    """
    with open(source, lut, compositing, max_pixels, mode=mode, strict=strict) as image:
        if len(image) == 0:
            image.read()  # raises NoImageError, naming the file
        if index is None:
            index = slice(None)
        return image.frames(index, dtype=dtype, threads=threads, premultiplied=premultiplied)


def render(source, pattern, frames=None, lut=None, threads=None, full_float=False, force=False,
           *, make_folders=False, compositing="standard", max_pixels=None, strict=False):
    """render(source, pattern, frames=None, lut=None, threads=None, full_float=False, force=False, *, make_folders=False, compositing="standard", max_pixels=None, strict=False) -> int

    Writes frames of source as `caldric render` does, with the same writers,
    and returns the number of frames written. source: anything open() takes
    (a path, bytes, a file object), or an open caldric.Image, which is read
    again under the table, compositing and pixel limit it was opened with
    (lut, compositing and max_pixels are then its own). pattern: the output
    files, a run of # or %0Nd standing for the frame number, {stem}, {name}
    and {parent} for the input's name without its extension, its whole name
    and its folder's name (filled in literally); .png (8-bit, the palette
    bytes) or .exr (the delivered floats, colour premultiplied by alpha,
    half, or 32-bit with full_float). frames: None (every frame), an int, a
    string such as "1-10,20,30-25", "1-10x2" (every second frame) or
    "first-5", or an iterable of ints (a generator will do: it is read no
    further than 100 times the file's frames unless force); bytes are
    refused. force: go ahead with more than 100 times the file's frames,
    which is refused otherwise. make_folders: make the outputs' missing
    folders once the input has opened. compositing, max_pixels, strict: as
    caldric.open() (damage the file shows at open is warned of, or under
    strict refused before anything is written). Frames asked for outside
    the file's are read as its first or last, with a warning
    (warnings.warn). Each file is written under a temporary name and renamed
    into place when complete. One render runs at a time in a process; the
    GIL is released.

    Raises ValueError for a bad pattern or frame list, more than 100 times
    the file's frames without force, or a negative max_pixels, TypeError for
    frames that are no frame list, OSError naming the file when it cannot be
    read or an output cannot be written, caldric.DamagedError under strict,
    caldric.FormatError and MemoryError as open() does.
    """
    return _render(source, pattern, frames, lut, threads, full_float, force, make_folders,
                   compositing, max_pixels, strict)[0]


def _render(source, pattern, frames, lut, threads, full_float, force, make_folders, compositing,
            max_pixels, strict):
    """render(), and the damage the file showed at open, a line each as
    caldric info tells it (caldric.dask's reports carry it)."""
    if isinstance(source, Image):
        if source.closed:
            raise ValueError(f"{_shown(source.filename)}: the image is closed")
        return _render_image(source, pattern, frames, threads, full_float, force, make_folders,
                             strict)
    with open(source, lut, compositing, max_pixels, strict=strict) as image:
        return _render_image(image, pattern, frames, threads, full_float, force, make_folders,
                             strict)


def _render_image(image, pattern, frames, threads, full_float, force, make_folders, strict):
    """Renders what image was opened from, as it was opened."""
    by_path, path, lut, compositing, max_pixels = image._opened_as()
    damage = _caldric._damage_lines(image)
    if strict and damage:
        raise DamagedError(_caldric._damage_message(image))
    frames = _frames_for(frames, len(image), force)
    descriptor = -1 if by_path else _reopened(_descriptors[image])
    count = _caldric._render(path, pattern, frames, lut, threads, full_float, force, make_folders,
                             compositing, max_pixels, descriptor)
    return count, damage


def _frames_for(frames, held, force):
    """frames= as the render library takes it: an iterable read lazily, no
    further than a render goes ahead with."""
    if frames is None or isinstance(frames, (str, bytes, bytearray, memoryview)):
        return frames  # bytes are refused with the others that are no frame list
    if hasattr(frames, "__index__"):
        return frames
    try:
        iterator = iter(frames)
    except TypeError:
        return frames  # refused, named, by the render library's checks
    if force:
        return list(iterator)
    # One past the bound: the render library then refuses it as too many.
    return list(_itertools.islice(iterator, _MAX_REPEATS * max(held, 1) + 1))


def _shown(name):
    """At most a short, escaped prefix of a name the caller gave."""
    text = name if len(name) <= _SHOWN else name[:_SHOWN] + "..."
    return text.encode("ascii", "backslashreplace").decode("ascii") if not text.isprintable() \
        else text


def _reopened(descriptor):
    """A descriptor of its own on the same file, with an offset of its own:
    reading through it moves neither the caller's file object nor another
    image's reads. A duplicate, sharing the offset, where /proc is not
    there to open the file again."""
    try:
        return _os.open(f"/proc/self/fd/{descriptor}", _os.O_RDONLY | _os.O_CLOEXEC)
    except OSError:
        return _os.dup(descriptor)


def _descriptor_of(source):
    """A descriptor to read source from, taken over by whoever it is given
    to, and the name that stands for it in messages."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        view = memoryview(source)
        if not view.c_contiguous:
            view = memoryview(view.tobytes())  # copied: the memory file is written in order
        return _memory_file(lambda write: write(view.cast("B")), "<bytes>"), "<bytes>"
    if isinstance(source, Image):
        raise TypeError(f"{_shown(source.filename)}: caldric.open() takes a path, bytes or a "
                        "binary file object; this image is open already")
    if hasattr(source, "read"):
        return _file_object_descriptor(source)
    raise TypeError("caldric.open() takes a path, bytes or a binary file object, not " +
                    type(source).__name__)


def _file_object_descriptor(source):
    name = getattr(source, "name", None)
    name = _os.fsdecode(name) if isinstance(name, (str, bytes)) else f"<{type(source).__name__}>"
    if isinstance(source, (_io.TextIOBase)):
        raise TypeError(f"{_shown(name)}: caldric.open() needs a binary file object, not a text "
                        "one")
    try:
        descriptor = source.fileno()
    except (AttributeError, OSError, ValueError):
        descriptor = None
    if descriptor is not None and _caldric._is_regular_file(descriptor):
        return _reopened(descriptor), name
    if isinstance(source, _io.BytesIO):
        # From its position, as a read() would give it; the position stays.
        start = source.tell()
        return _memory_file(lambda write: write(source.getbuffer()[start:]), name), name

    def copy(write):
        while True:
            chunk = source.read(_CHUNK)
            if not chunk:
                return
            if not isinstance(chunk, (bytes, bytearray, memoryview)):
                raise TypeError(f"{_shown(name)}: caldric.open() needs a binary file object; "
                                f"its read() gave {type(chunk).__name__}")
            write(memoryview(chunk).cast("B"))

    return _memory_file(copy, name), name


def _memory_file(fill, name):
    """An anonymous memory file that fill(write) filled, at most
    MAX_MEMORY_FILE_BYTES."""
    bound = _sys.modules[__name__].MAX_MEMORY_FILE_BYTES
    descriptor = _os.memfd_create("caldric-memory", _os.MFD_CLOEXEC)
    try:
        written = 0

        def write(data):
            nonlocal written
            if written + len(data) > bound:
                raise ValueError(f"{_shown(name)}: more than {bound} bytes, the most caldric "
                                 "copies into memory (caldric.MAX_MEMORY_FILE_BYTES)")
            while data:
                n = _os.write(descriptor, data)
                data = data[n:]
                written += n

        fill(write)
    except BaseException:
        _os.close(descriptor)
        raise
    return descriptor
