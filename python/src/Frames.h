#pragma once

// Frames as NumPy arrays: read(), image[index] and iteration. Rows are filled
// without the GIL; the main thread takes it back between bands of rows to run
// signal handlers, so that Ctrl-C stops a long read.

#include <optional>

#include "Arguments.h"
#include "ImageFile.h"

namespace caldric::python {

// Called once at import: the thread whose reads check for signals.
void rememberMainThread();

// image.read(frame, dtype, threads, clamp, out, premultiplied).
py::array readFrame(ImageFile& image, const py::object& frame, const py::object& dtype,
                    const py::object& threads, bool clamp, const py::object& out,
                    bool premultiplied);

// image[index]: frames counted from 0 as a Python sequence counts them; a
// slice stacks its frames, read in its order, into one (n, h, w, c) array.
py::array framesAt(ImageFile& image, const py::object& index, const py::object& dtype,
                   const py::object& threads);

// `for pixels in image`: every frame, first to last, in the dtype asked for.
struct FrameIterator {
  py::object image;
  int next;
  int last;
  py::object dtype;
  py::object threads;
};

py::array nextFrame(FrameIterator& frames);
// Checks dtype and threads at once, before the first frame is asked for.
FrameIterator iterate(const py::object& self, const py::object& dtype, const py::object& threads);

}  // namespace caldric::python
