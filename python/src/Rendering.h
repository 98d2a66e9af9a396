#pragma once

// Writing frames: render() and the batches' checks, through the render
// library.

#include <cstdint>
#include <optional>
#include <string>

#include "Arguments.h"

namespace caldric::python {

// caldric.render(...): the number of frames written. One render runs at a
// time in a process, without the GIL.
int64_t render(const py::object& path, const py::object& pattern, const py::object& frames,
               std::optional<std::string> lut, std::optional<int> threads, bool fullFloat,
               bool force, bool makeFolders, std::optional<std::string> compositing,
               const py::object& maxPixels);

// The outputs of a batch, checked before any file of it is submitted.
void checkOutputs(const py::object& paths, const py::object& pattern, const py::object& frames,
                  std::optional<std::string> lut, const py::object& maxPixels);

// The pattern with {stem}, {name} and {parent} filled in for path, literally.
py::str fillInputNames(const py::object& pattern, const py::object& path);

}  // namespace caldric::python
