// Frames as NumPy arrays: read(), image[index], iteration, with the GIL let
// go while rows are filled and Ctrl-C checked between bands of them.

#include "Frames.h"

#include <pythread.h>

#include <string>
#include <vector>

#include "Arguments.h"
#include "Damage.h"
#include "Failures.h"

namespace caldric::python {

namespace {

unsigned long mainThread = 0;

// Python runs signal handlers in its main thread alone, so a read on another thread gets a null
// check, which ImageFile::fill() skips, and is spared taking the GIL between bands.
ImageFile::Interruption signalCheck() {
  if (PyThread_get_thread_ident() != mainThread) return nullptr;
  return [] {
    py::gil_scoped_acquire locked;
    // Passes through rethrowForPython() unchanged, which has no case for it, so a
    // KeyboardInterrupt reaches the caller as itself.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  };
}

size_t frameSamples(const ImageFile& image, Mode mode) {
  return size_t(image.height()) * size_t(image.width()) * size_t(image.channels(mode));
}

py::array newArray(ImageFile& image, SampleType type, std::vector<py::ssize_t> shape) {
  try {
    if (type == SampleType::float32) return py::array_t<float>(shape);
    return py::array_t<uint8_t>(shape);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_MemoryError)) throw;
    // A shape of four lengths is a stack, whose first is the number of frames; three lengths are
    // one frame.
    throw PythonFailure{PyExc_MemoryError, image.path() + ": not enough memory for " +
                                               std::to_string(shape.size() > 3 ? shape[0] : 1) +
                                               " frame(s) of " + std::to_string(image.width()) +
                                               " x " + std::to_string(image.height())};
  }
}

std::vector<py::ssize_t> frameShape(const ImageFile& image, Mode mode) {
  return {image.height(), image.width(), image.channels(mode)};
}

// The array the caller gave to fill: exactly one frame's shape and dtype,
// C-contiguous and writable, or ValueError saying what is wrong.
py::array checkedOut(ImageFile& image, const py::object& out, SampleType type, Mode mode) {
  if (!py::isinstance<py::array>(out)) throw py::value_error("out must be a numpy.ndarray");
  // Borrowed, not converted: a converted copy would take the pixels and leave the caller's array
  // unfilled.
  py::array array = py::reinterpret_borrow<py::array>(out);
  const std::vector<py::ssize_t> shape = frameShape(image, mode);
  const std::vector<py::ssize_t> given(array.shape(), array.shape() + array.ndim());
  const std::string wanted = "(" + std::to_string(shape[0]) + ", " + std::to_string(shape[1]) +
                             ", " + std::to_string(shape[2]) + ") " +
                             py::str(dtypeOf(type)).cast<std::string>();
  if (given != shape || !array.dtype().equal(dtypeOf(type)))
    throw py::value_error(image.path() + ": out must be a " + wanted + " array, not " +
                          py::str(py::tuple(py::cast(given))).cast<std::string>() + " " +
                          py::str(array.dtype()).cast<std::string>());
  // ImageFile::fill() puts row n at n * width * channels samples from the start and knows no
  // strides, so gaps or another axis order would misplace pixels.
  if (!(array.flags() & py::array::c_style))
    throw py::value_error(image.path() + ": out must be C-contiguous");
  if (!array.writeable()) throw py::value_error(image.path() + ": out is read-only");
  return array;
}

// A request checked and turned into the reader's terms.
struct Checked {
  SampleType type;
  int threads;
  bool premultiplied;
  Mode mode;
};

// Needs the GIL, as it looks into Python objects; callers run it first, so that a bad argument
// fails before an array is made or a frame decoded.
Checked check(const ImageFile& image, const ReadRequest& request) {
  const SampleType type = sampleTypeOf(request.dtype);
  const int threads = readThreads(image, request.threads);
  return {type, threads, request.premultiplied, modeFor(image, request.mode)};
}

void readInto(ImageFile& image, std::optional<int> frame, const Checked& read, void* samples) {
  const ImageFile::Interruption interruption = signalCheck();
  // Let go before image.read() takes the image's lock: a read holding that lock may be waiting for
  // the GIL in its signal check, and waiting for the lock with the GIL held would deadlock both.
  py::gil_scoped_release unlocked;
  image.read(frame, read.type, read.threads, samples, interruption, read.premultiplied, read.mode);
}

// The frame a read names: by index, by the file's number with a warning, or
// the current one.
std::optional<int> frameNamed(ImageFile& image, const py::object& frame, const py::object& index,
                              bool clamp) {
  if (!frame.is_none() && !index.is_none())
    throw py::type_error("read() takes index or frame, not both");
  if (!index.is_none()) return frameAtIndex(image, index, clamp);
  if (frame.is_none()) return image.frame();
  warnFrameNumber(image, "read");
  return frameToRead(image, frame, clamp);
}

}  // namespace

void rememberMainThread() {
  // Asked of threading rather than taken from the running thread, since the module may be imported
  // on another one.
  mainThread =
      py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
}

py::array readFrame(ImageFile& image, const py::object& frame, const ReadRequest& request,
                    bool clamp, const py::object& out, const py::object& index) {
  const Checked read = check(image, request);
  image.checkReadable();
  const std::optional<int> number = frameNamed(image, frame, index, clamp);
  py::array result = out.is_none() ? newArray(image, read.type, frameShape(image, read.mode))
                                   : checkedOut(image, out, read.type, read.mode);
  readInto(image, number, read, result.mutable_data());
  // Comes after the read, since decoding can find new damage; under strict this throws although
  // out is already filled.
  tellDamage(image);
  return result;
}

py::array framesAt(ImageFile& image, const py::object& index, const ReadRequest& request) {
  const Checked read = check(image, request);
  const SampleType type = read.type;
  const py::ssize_t length = image.frameCount();
  if (py::isinstance<py::slice>(index)) {
    size_t start = 0, stop = 0, step = 0, n = 0;
    if (!py::reinterpret_borrow<py::slice>(index).compute(size_t(length), &start, &stop, &step, &n))
      throw py::error_already_set();
    // An empty slice reads nothing, so it skips this check and yields an array of shape (0, h, w,
    // c).
    if (n > 0) image.checkReadable();
    std::vector<py::ssize_t> shape = frameShape(image, read.mode);
    shape.insert(shape.begin(), py::ssize_t(n));
    py::array stack = newArray(image, type, shape);
    const size_t bytes = frameSamples(image, read.mode) * (type == SampleType::float32 ? 4 : 1);
    auto* samples = static_cast<uint8_t*>(stack.mutable_data());
    for (size_t k = 0; k < n; ++k) {
      // compute() hands back a negative step wrapped in size_t, and the signed casts restore it:
      // image[::-1] of 5 frames has start 4 and step -1, giving 4, 3, 2, 1, 0.
      const py::ssize_t i = py::ssize_t(start) + py::ssize_t(k) * py::ssize_t(step);
      readInto(image, image.firstFrame() + int(i), read, samples + k * bytes);
      // Told inside the loop, so that under strict the first damage found stops the slice before
      // further frames are decoded.
      tellDamage(image);
    }
    return stack;
  }
  int overflow = 0;
  long long i = intArgument(index, "frame indices must be ints or slices", overflow);
  // With 5 frames, -1 becomes 4 and is read, while -6 becomes -1 and is refused below.
  if (!overflow && i < 0) i += length;
  if (overflow || i < 0 || i >= length)
    throw py::index_error(image.path() + ": frame index " + py::str(index).cast<std::string>() +
                          " is outside the " + std::to_string(length) + " frames");
  image.checkReadable();
  py::array out = newArray(image, type, frameShape(image, read.mode));
  readInto(image, image.firstFrame() + int(i), read, out.mutable_data());
  tellDamage(image);
  return out;
}

py::array nextFrame(FrameIterator& frames) {
  if (frames.next > frames.last) throw py::stop_iteration();
  // Moved on before the read, so a frame whose read throws is not tried again by the next call.
  const int frame = frames.next++;
  ImageFile& image = frames.image.cast<ImageFile&>();
  const Checked read = check(image, frames.request);
  image.checkReadable();
  py::array out = newArray(image, read.type, frameShape(image, read.mode));
  readInto(image, frame, read, out.mutable_data());
  return out;
}

FrameIterator iterate(const py::object& self, const ReadRequest& request) {
  const ImageFile& image = self.cast<const ImageFile&>();
  // The result is dropped: the call is made for its exceptions, and nextFrame() checks the kept
  // request again for each frame.
  check(image, request);
  return FrameIterator{self, image.firstFrame(), image.lastFrame(), request};
}

}  // namespace caldric::python
