import os
from typing import (IO, Iterable, Iterator, List, Literal, Optional, Tuple, Type, TypedDict, Union,
                    overload)

import numpy

__version__: str
MAX_MEMORY_FILE_BYTES: int

_Path = Union[str, os.PathLike[str], os.PathLike[bytes]]
_Source = Union[_Path, bytes, bytearray, memoryview, IO[bytes]]
_Lut = Optional[Literal["srgb", "linear"]]
_Compositing = Optional[Literal["indexed", "standard"]]
_Mode = Optional[Literal["RGB", "RGBA"]]
_DType = Union[Type[numpy.uint8], Type[numpy.float32], numpy.dtype, Literal["uint8", "float32"]]
_Frames = Union[None, int, str, Iterable[int]]

class FormatError(ValueError):
    """No plug-in reads this file."""

class NoImageError(ValueError):
    """The file holds no picture: it opens, but there is no frame to read."""

class DamagedError(OSError):
    """The file is damaged and strict=True was asked for."""

class DamageWarning(UserWarning):
    """The file is damaged; told once per image, read as far as it goes."""

_DamageKind = Literal[
    "ends_early", "corrupt_code", "cut_in_descriptor", "cut_in_table",
    "more_images", "no_trailer", "trailing_bytes",
]

class FrameInfo(TypedDict):
    """What the file says of one frame besides its pixels, as stored."""

    delay_ms: int  # the stored delay in hundredths, times 10
    disposal: int  # 0..7
    left: int
    top: int
    width: int
    height: int
    interlaced: bool
    transparent_index: Optional[int]
    local_table_size: Optional[int]
    offset: int  # of the image in the file
    damage: Optional[_DamageKind]
    damage_offset: Optional[int]

class _DamageRequired(TypedDict):
    index: Optional[int]  # the frame counted from 0; None for the file's own
    kind: _DamageKind
    offset: Optional[int]

class Damage(_DamageRequired, total=False):
    bytes: int  # with "trailing_bytes"

class Image:
    """An open image file, a sequence of frames; caldric.open(source) makes one.

    Positions count from 0 as image[i] does (index=, image.index, damage
    entries' "index"); the file's own numbers appear only as first_frame and
    last_frame, and read(frame), frame_info(frame) and image.frame, which
    take or give them, warn (DeprecationWarning). float32 is linear light in
    0-1 wherever it is asked for. mode: the channels of every frame, None
    (the file's own), "RGB" (alpha dropped) or "RGBA" (alpha 255 for an
    opaque file).

    Raises (from its methods): IndexError for a frame outside the file's,
    TypeError for a dtype other than uint8 and float32 or an index that is
    not an int or a slice, ValueError for another mode, a wrong out= array or once closed,
    NoImageError for a file with no image, MemoryError, and OSError for a
    file that fails while read. read(clamp=True) warns (UserWarning) of a
    frame it clamped. Pickling one not opened by path raises TypeError.
    """

    def __init__(self, path: _Path, lut: _Lut = None, compositing: _Compositing = "standard",
                 max_pixels: Optional[int] = None, mode: _Mode = None, *,
                 strict: bool = False) -> None: ...
    @property
    def filename(self) -> str: ...
    @property
    def format(self) -> str: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def channels(self) -> int: ...
    @property
    def mode(self) -> _Mode: ...
    @property
    def first_frame(self) -> int: ...
    @property
    def last_frame(self) -> int: ...
    @property
    def n_frames(self) -> int: ...
    @property
    def index(self) -> int: ...
    @property
    def frame(self) -> int:
        """Deprecated: the file's number of the frame read last; use index."""
    @property
    def metadata(self) -> dict[str, str]: ...
    @property
    def loop(self) -> Optional[int]: ...
    @property
    def comments(self) -> List[str]: ...
    @property
    def icc_profile(self) -> Optional[bytes]: ...
    @property
    def durations(self) -> List[int]: ...
    @property
    def damage(self) -> List[Damage]: ...
    @overload
    def frame_info(self, *, index: int) -> FrameInfo: ...
    @overload
    def frame_info(self, frame: int) -> FrameInfo:
        """Deprecated: by the file's frame number; use frame_info(index=...)."""
    @property
    def closed(self) -> bool: ...
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, index: int) -> numpy.ndarray: ...
    @overload
    def __getitem__(self, index: slice) -> numpy.ndarray: ...
    def frames(self, index: Union[int, slice], dtype: _DType = numpy.uint8,
               threads: Optional[int] = None, premultiplied: bool = False,
               mode: _Mode = None) -> numpy.ndarray: ...
    def read(
        self,
        frame: Optional[int] = None,
        dtype: _DType = numpy.uint8,
        threads: Optional[int] = None,
        clamp: bool = False,
        out: Optional[numpy.ndarray] = None,
        premultiplied: bool = False,
        *,
        index: Optional[int] = None,
        mode: _Mode = None,
    ) -> numpy.ndarray:
        """One frame, (height, width, channels), top row first: index counted
        from 0 (frame, the file's own number, is deprecated). Straight colour
        unless premultiplied=True, which multiplies red, green and blue by alpha
        as caldric's EXR frames hold them."""
    def iter(self, dtype: _DType = numpy.uint8, threads: Optional[int] = None,
             premultiplied: bool = False, mode: _Mode = None) -> Iterator[numpy.ndarray]: ...
    def __iter__(self) -> Iterator[numpy.ndarray]: ...
    def __array__(self, dtype: Optional[numpy.dtype] = None,
                  copy: Optional[bool] = None) -> numpy.ndarray: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Image": ...
    def __exit__(self, *exc: object) -> None: ...

def open(source: _Source, lut: _Lut = None, compositing: _Compositing = "standard",
         max_pixels: Optional[int] = None, *, mode: _Mode = None,
         strict: bool = False) -> Image:
    """Opens an image file through the Caldric plug-ins. max_pixels: the
    most pixels a picture may have (0: no limit); None takes
    CALDRIC_MAX_PIXELS, else 178956970.

    Raises FileNotFoundError, PermissionError or another OSError naming the
    path, ValueError for a path with a NUL, a source copied into memory
    beyond MAX_MEMORY_FILE_BYTES or a negative max_pixels, TypeError for a
    text file object, anything that is no source or a max_pixels that is not
    an int, FormatError, DamagedError under strict=True, MemoryError (also
    for a picture past the limit). A damaged file warns DamageWarning once."""

def imread(source: _Source, index: Union[None, int, slice] = None, dtype: _DType = "uint8",
           lut: _Lut = None, threads: Optional[int] = None,
           compositing: _Compositing = "standard", max_pixels: Optional[int] = None, *,
           mode: _Mode = None, premultiplied: bool = False,
           strict: bool = False) -> numpy.ndarray:
    """Every frame stacked (n, height, width, channels), or image[index]."""

def render(
    source: Union[_Source, Image],
    pattern: _Path,
    frames: _Frames = None,
    lut: _Lut = None,
    threads: Optional[int] = None,
    full_float: bool = False,
    force: bool = False,
    *,
    make_folders: bool = False,
    compositing: _Compositing = "standard",
    max_pixels: Optional[int] = None,
    strict: bool = False,
) -> int:
    """Writes frames as `caldric render` does; returns how many were written.

    source: anything open() takes, or an open Image (rendered as it was
    opened). Raises ValueError for a bad pattern or frame list (or more than
    100 times the file's frames without force; an iterable is read no
    further), TypeError for frames that are not ints (bytes included),
    OSError naming the file, DamagedError under strict=True, FormatError,
    MemoryError; warns (UserWarning) of frames asked for outside the file's,
    and DamageWarning of a damaged file."""

def _render(source: Union[_Source, Image], pattern: _Path, frames: _Frames, lut: _Lut,
            threads: Optional[int], full_float: bool, force: bool, make_folders: bool,
            compositing: _Compositing, max_pixels: Optional[int],
            strict: bool) -> Tuple[int, List[str]]: ...
