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

// What a read is asked for besides the frame: dtype=, threads=,
// premultiplied= and mode= as Python gave them.
struct ReadRequest {
  py::object dtype;
  py::object threads;  // None, else an int (Arguments.h's threadCount)
  bool premultiplied = false;
  py::object mode;  // None: the image's own
};

// image.read(frame, dtype, threads, clamp, out, premultiplied, *, index,
// mode): by index from 0, or by the file's frame number (deprecated).
py::array readFrame(ImageFile& image, const py::object& frame, const ReadRequest& request,
                    bool clamp, const py::object& out, const py::object& index);

// image[index]: frames counted from 0 as a Python sequence counts them; a
// slice stacks its frames, read in its order, into one (n, h, w, c) array.
py::array framesAt(ImageFile& image, const py::object& index, const ReadRequest& request);

// `for pixels in image`: every frame, first to last, as the request asks.
struct FrameIterator {
  py::object image;
  int next;  // frame numbers, first_frame..last_frame
  int last;
  ReadRequest request;
};

py::array nextFrame(FrameIterator& frames);
// Checks the request at once, before the first frame is asked for.
FrameIterator iterate(const py::object& self, const ReadRequest& request);

}  // namespace caldric::python
