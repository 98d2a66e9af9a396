#pragma once

// Opening images, by path or by a descriptor the image takes over, and
// pickling one as what opened it.

#include <memory>
#include <optional>
#include <string>

#include "Arguments.h"
#include "ImageFile.h"

namespace caldric::python {

// Image(path, lut, compositing, max_pixels, mode, strict): damage told as
// Damage.h says.
std::unique_ptr<ImageFile> openImage(const py::object& path, const py::object& lut,
                                     const py::object& compositing, const py::object& maxPixels,
                                     const py::object& mode, bool strict);
// caldric.open() with a descriptor of its own (a dup of a file object's, or a
// memory file), which the image takes over, even when it fails.
std::unique_ptr<ImageFile> openDescriptor(int fd, const py::object& name, const py::object& lut,
                                          const py::object& compositing,
                                          const py::object& maxPixels, const py::object& mode,
                                          bool strict);

// Whether a file object's descriptor can be read from its start, as a path
// would be; anything else (a pipe, a socket) is copied into memory.
bool isRegularFile(int fd);

// image.filename.
py::str pathOf(const ImageFile& image);

// image._opened_as(): (whether by path, the path or name, lut, compositing,
// max_pixels), as render() opens it again.
py::tuple openedAs(const ImageFile& image);

// image.__reduce__(): the path, the options and the mode it was opened under; TypeError
// for an image with no path to open again.
py::tuple reduceImage(const py::object& self);

}  // namespace caldric::python
