import os
from typing import Iterable, Iterator, List, Literal, Optional, Tuple, Type, TypedDict, Union

import numpy

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Lut = Optional[Literal["srgb", "linear"]]
_Frames = Union[None, str, Iterable[int]]
_Compositing = Optional[Literal["indexed", "standard"]]

class FormatError(ValueError):
    """No plug-in reads this file."""

class NoImageError(ValueError):
    """The file holds no picture: it opens, but there is no frame to read."""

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
    frame: Optional[int]  # None for the file's own
    kind: _DamageKind
    offset: Optional[int]

class Damage(_DamageRequired, total=False):
    bytes: int  # with "trailing_bytes"

class Image:
    """An open image file; caldric.open(path) makes one."""

    def __init__(self, path: _Path, lut: _Lut = None, compositing: _Compositing = None) -> None: ...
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
    def first_frame(self) -> int: ...
    @property
    def last_frame(self) -> int: ...
    @property
    def frame(self) -> int: ...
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
    def frame_info(self, frame: int) -> FrameInfo: ...
    @property
    def closed(self) -> bool: ...
    def __len__(self) -> int: ...
    def read(
        self,
        frame: Optional[int] = None,
        dtype: Union[Type[numpy.float32], Type[numpy.uint8], numpy.dtype] = numpy.float32,
        threads: Optional[int] = None,
        premultiplied: bool = False,
    ) -> numpy.ndarray:
        """One frame, (height, width, channels), top row first. Straight colour
        unless premultiplied=True, which multiplies red, green and blue by alpha
        as caldric's EXR frames hold them."""
    def close(self) -> None: ...
    def __enter__(self) -> "Image": ...
    def __exit__(self, *exc: object) -> None: ...
    def __iter__(self) -> Iterator[Tuple[int, numpy.ndarray]]: ...

def open(path: _Path, lut: _Lut = None, compositing: _Compositing = None) -> Image:
    """Opens an image file through the Caldric plug-ins."""

def render(
    path: _Path,
    pattern: _Path,
    frames: _Frames = None,
    lut: _Lut = None,
    threads: Optional[int] = None,
    full_float: bool = False,
    *,
    make_folders: bool = False,
    compositing: _Compositing = None,
) -> int:
    """Writes frames as `caldric render` does; returns how many were written."""
