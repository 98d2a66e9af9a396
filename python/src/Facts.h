#pragma once

// Fact builders: what an image says besides its pixels, as Python values,
// made from the render library's FileFacts and its projections.

#include <string>

#include "Arguments.h"
#include "ImageFile.h"

namespace caldric::python {

// image.metadata: every item, keys and values as str.
py::dict metadataOf(const ImageFile& image);
// image.loop: 0 forever, N, None without a looping extension.
py::object loopOf(ImageFile& image);
py::list commentsOf(ImageFile& image);
// image.icc_profile: bytes, or None.
py::object iccProfileOf(ImageFile& image);
// image.durations: each frame's stored delay in milliseconds.
py::list durationsOf(ImageFile& image);
// image.frame_info(frame): the frame fields by name, then its damage.
// image.frame_info(index=i), counted from 0 (negative from the end), or by
// the file's frame number (deprecated, with a warning).
py::dict frameInfoOf(ImageFile& image, const py::object& frame, const py::object& index);
// image.damage: one dict per damage entry.
// Defines _DamageEntry, the dict damage entries are, in m.
void defineDamageEntry(py::module_& m);
py::list damageOf(ImageFile& image);
// repr(image).
std::string reprOf(ImageFile& image);

}  // namespace caldric::python
