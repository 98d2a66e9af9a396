import os
from typing import Iterable, Iterator, Literal, Optional, Tuple, Type, Union

import numpy

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Lut = Optional[Literal["srgb", "linear"]]
_Frames = Union[None, str, Iterable[int]]
_Compositing = Optional[Literal["indexed", "standard"]]

class FormatError(ValueError):
    """No plug-in reads this file."""

class NoImageError(ValueError):
    """The file holds no picture: it opens, but there is no frame to read."""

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
    def closed(self) -> bool: ...
    def __len__(self) -> int: ...
    def read(
        self,
        frame: Optional[int] = None,
        dtype: Union[Type[numpy.float32], Type[numpy.uint8], numpy.dtype] = numpy.float32,
        threads: Optional[int] = None,
    ) -> numpy.ndarray: ...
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
    compositing: _Compositing = None,
) -> int:
    """Writes frames as `caldric render` does; returns how many were written."""
