#pragma once

// Writing frames: render() and the batches' checks, through the render
// library.

#include <cstdint>
#include <optional>
#include <string>

#include "Arguments.h"

namespace caldric::python {

// caldric.render(...) behind the package's own: the number of frames
// written. descriptor: -1 to read path, else an open descriptor the job
// takes over (even when it fails), path then naming it in messages. One
// render runs at a time in a process, without the GIL.
int64_t render(const py::object& path, const py::object& pattern, const py::object& frames,
               const py::object& lut, const py::object& threads, bool fullFloat, bool force,
               bool makeFolders, const py::object& compositing, const py::object& maxPixels,
               int descriptor);

// The outputs of a batch, checked before any file of it is submitted.
void checkOutputs(const py::object& paths, const py::object& pattern, const py::object& frames,
                  const py::object& lut, const py::object& maxPixels);

// The pattern with {stem}, {name} and {parent} filled in for path, literally.
py::str fillInputNames(const py::object& pattern, const py::object& path);

}  // namespace caldric::python
