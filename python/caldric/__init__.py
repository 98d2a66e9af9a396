"""GIF frames through the Caldric plug-ins, as NumPy arrays.

    import caldric
    with caldric.open("shot.gif") as gif:
        for frame, pixels in gif:        # (height, width, channels) float32
            ...

caldric.open() reads a file through the host library and its plug-ins, found
beside the installed library. caldric.render() writes frames as PNG or
OpenEXR files with the same writers as the caldric program, and
caldric.dask.render_many() does that for many files on a Dask cluster.
"""

from ._caldric import FormatError, Image, NoImageError, open, render
from ._version import __version__

__all__ = ["FormatError", "Image", "NoImageError", "open", "render", "__version__"]
