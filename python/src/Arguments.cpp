// Argument conversion: what the module's functions are given in Python terms
// (paths, lut and compositing names, dtypes, thread counts, ints, max_pixels,
// frame numbers and frame lists) turned into the host's and the render
// library's terms, or the TypeError, ValueError or IndexError Python users
// expect, worded with the keyword arguments they passed.

#include "Arguments.h"

#include <Caldric/Image/LUT.h>
#include <Caldric/Image/Names.h>
#include <Caldric/Render/RowPool.h>

#include <cerrno>
#include <climits>
#include <limits>
#include <stdexcept>

#include "Failures.h"

namespace caldric::python {

using Caldric::Image::Lut;

// A path as the file system spells it: str, bytes or os.PathLike.
std::string fileSystemPath(const py::object& path) {
  const std::string bytes = py::module_::import("os").attr("fsencode")(path).cast<std::string>();
  // The system would stop at the NUL and open another file.
  if (bytes.find('\0') != std::string::npos)
    throw py::value_error("path holds a NUL character: " + shortRepr(path));
  // No system call takes it; the message names only its start.
  if (bytes.size() >= PATH_MAX)
    throw PythonFailure{PyExc_OSError, "", ENAMETOOLONG, shortRepr(pathText(bytes))};
  return bytes;
}

py::str pathText(const std::string& path) {
  // Every byte, a NUL too: comments and metadata may hold them.
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(path.data(), py::ssize_t(path.size()));
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

std::optional<std::string> lutName(std::optional<Lut> lut) {
  if (!lut) return std::nullopt;
  return std::string(Caldric::Image::LUT::name(*lut));
}

std::optional<Lut> lutNamed(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  if (const std::optional<Lut> lut = Caldric::Image::LUT::named(*name)) return lut;
  throw py::value_error("lut must be None, \"srgb\" or \"linear\", not \"" + *name + "\"");
}

SampleType sampleTypeOf(const py::object& dtype) {
  const py::dtype type = py::dtype::from_args(dtype);
  if (type.kind() == 'f' && type.itemsize() == 4) return SampleType::float32;
  if (type.kind() == 'u' && type.itemsize() == 1) return SampleType::uint8;
  throw py::type_error("dtype must be numpy.uint8 or numpy.float32, not " +
                       py::repr(type).cast<std::string>());
}

py::dtype dtypeOf(SampleType type) {
  return type == SampleType::float32 ? py::dtype::of<float>() : py::dtype::of<uint8_t>();
}

Mode modeOf(const py::object& mode) {
  if (mode.is_none()) return Mode::own;
  if (!py::isinstance<py::str>(mode))
    throw py::type_error(std::string("mode must be None, \"RGB\" or \"RGBA\", not ") +
                         Py_TYPE(mode.ptr())->tp_name);
  const std::string name = mode.cast<std::string>();
  if (name == "RGB") return Mode::rgb;
  if (name == "RGBA") return Mode::rgba;
  throw py::value_error("mode must be None, \"RGB\" or \"RGBA\", not " + shortRepr(mode));
}

Mode modeFor(const ImageFile& image, const py::object& mode) {
  return mode.is_none() ? image.mode() : modeOf(mode);
}

py::object modeName(Mode mode) {
  if (mode == Mode::own) return py::none();
  return py::str(mode == Mode::rgba ? "RGBA" : "RGB");
}

int threadCount(const py::object& threads) {
  if (threads.is_none()) return Caldric::Render::defaultThreads();
  constexpr int most = Caldric::Render::kMaxThreads;
  int overflow = 0;
  const long long count = intArgument(threads, "threads must be None or an int", overflow);
  if (overflow || count < 1 || count > most)
    throw py::value_error("threads must be at least 1 and at most " + std::to_string(most) +
                          ", not " + shortRepr(threads));
  return int(count);
}

// Threads for reading a frame of an image: as asked, or by default as many
// as are worth waking for its size, at most the default count.
int readThreads(const ImageFile& image, const py::object& threads) {
  const int count = threadCount(threads);
  if (!threads.is_none()) return count;
  return Caldric::Render::rowThreads(count, image.width(), image.height());
}

std::optional<std::string> nameArgument(const py::object& value, const char* argument) {
  if (value.is_none()) return std::nullopt;
  if (!py::isinstance<py::str>(value))
    throw py::type_error(std::string(argument) + " must be None or a str, not " +
                         Py_TYPE(value.ptr())->tp_name);
  return value.cast<std::string>();
}

std::string shortRepr(const py::handle& value) {
  constexpr size_t kShown = 60;  // characters of a message that show the caller's value
  // Only so much of a long str or bytes is looked at: it may be megabytes.
  const bool sequence = py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) ||
                        py::isinstance<py::bytearray>(value);
  const py::object head =
      sequence ? value[py::slice(0, kShown, 1)] : py::reinterpret_borrow<py::object>(value);
  // ascii(): repr() with every character past ASCII escaped, bidirectional
  // marks too.
  std::string text =
      py::reinterpret_steal<py::object>(PyObject_ASCII(head.ptr())).cast<std::string>();
  const bool more = text.size() > kShown || (sequence && py::len(value) > kShown);
  if (text.size() > kShown) text.resize(kShown);
  return more ? text + "..." : text;
}

// An int argument as Python's own calls take one: anything with __index__
// but a bool, else TypeError "<what>, not <its type>". overflow is set as
// PyLong_AsLongLongAndOverflow sets it.
long long intArgument(const py::handle& value, const std::string& what, int& overflow) {
  if (!PyIndex_Check(value.ptr()) || PyBool_Check(value.ptr()))
    throw py::type_error(what + ", not " + Py_TYPE(value.ptr())->tp_name);
  overflow = 0;
  const py::int_ number(py::reinterpret_borrow<py::object>(value));
  return PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
}

// max_pixels as the host takes it: None leaves the limit to CALDRIC_MAX_PIXELS
// (else the default), 0 is no limit.
int64_t maxPixelsOf(const py::object& maxPixels) {
  if (maxPixels.is_none()) return Caldric::Image::kMaxPixelsFromEnvironment;
  int overflow = 0;
  const long long value = intArgument(maxPixels, "max_pixels must be None or an int", overflow);
  if (overflow < 0 || (!overflow && value < 0))
    throw py::value_error("max_pixels must be at least 0 (0 for no limit), not " +
                          shortRepr(maxPixels));
  // More pixels than an int64_t counts is no limit either.
  return overflow ? std::numeric_limits<int64_t>::max() : int64_t(value);
}

// The reader's options as open(), render() and the batches take them.
Caldric::Image::ReadOptions readOptions(const py::object& lut, const py::object& compositing,
                                        const py::object& maxPixels) {
  Caldric::Image::ReadOptions options;
  options.lut = lutNamed(nameArgument(lut, "lut"));
  if (const auto model = nameArgument(compositing, "compositing"))
    options.hints[Caldric::Image::Names::kCompositing] = *model;
  options.maxPixels = maxPixelsOf(maxPixels);
  return options;
}

std::optional<std::string> compositingOf(const Caldric::Image::ReadOptions& options) {
  const auto found = options.hints.find(Caldric::Image::Names::kCompositing);
  if (found == options.hints.end()) return std::nullopt;
  return found->second;
}

// The frame number asked for, checked against the file's range: IndexError
// outside it, or the nearest frame with a warning when clamping is asked for.
int frameToRead(ImageFile& image, const py::object& frame, bool clamp) {
  if (frame.is_none()) return image.frame();
  int overflow = 0;
  const long long asked = intArgument(frame, "frame must be an int", overflow);
  const long long first = image.firstFrame(), last = image.lastFrame();
  if (!overflow && asked >= first && asked <= last) return int(asked);
  const std::string range = std::to_string(first) + ".." + std::to_string(last);
  const std::string number = shortRepr(frame);
  if (!clamp) throw py::index_error(image.path() + ": frame " + number + " is outside " + range);
  const int nearest = (overflow > 0 || asked > last) ? int(last) : int(first);
  const std::string message = image.path() + ": frame " + number + " is outside " + range +
                              "; reading frame " + std::to_string(nearest);
  if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 2) < 0) throw py::error_already_set();
  return nearest;
}

int frameAtIndex(ImageFile& image, const py::object& index, bool clamp) {
  int overflow = 0;
  long long asked = intArgument(index, "index must be an int", overflow);
  const long long length = image.frameCount();
  if (!overflow && asked < 0) asked += length;
  if (!overflow && asked >= 0 && asked < length) return image.firstFrame() + int(asked);
  const std::string range = length > 0 ? "0.." + std::to_string(length - 1) : "no frames";
  const std::string given = py::str(index).cast<std::string>();
  const std::string outside = image.path() + ": index " + given + " is outside the " +
                              std::to_string(length) + " frames (" + range + ")";
  if (!clamp || length == 0) throw py::index_error(outside);
  const bool past = overflow > 0 || (!overflow && asked >= length);
  const int nearest = past ? int(length - 1) : 0;
  const std::string message = outside + "; reading index " + std::to_string(nearest);
  if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 2) < 0) throw py::error_already_set();
  return image.firstFrame() + nearest;
}

void warnFrameNumber(const ImageFile& image, const std::string& call) {
  const std::string message =
      call + "(frame) takes the file's frame number, " + std::to_string(image.firstFrame()) + ".." +
      std::to_string(image.lastFrame()) + ", and will take an index counted from 0 " +
      "as image[i] does: write " + call + "(index=frame - image.first_frame)";
  if (PyErr_WarnEx(PyExc_DeprecationWarning, message.c_str(), 1) < 0) throw py::error_already_set();
}

namespace {

std::string frameNumber(const py::handle& frame) {
  int overflow = 0;
  const long long number = intArgument(frame, "frames must hold ints", overflow);
  if (overflow || number < INT_MIN || number > INT_MAX)
    throw py::value_error("frames: " + shortRepr(frame) + " is not a frame number");
  return std::to_string(number);
}

std::optional<std::string> frameSpec(const py::object& frames) {
  if (frames.is_none()) return std::nullopt;
  if (py::isinstance<py::str>(frames)) return frames.cast<std::string>();
  // Bytes would iterate as the numbers of their characters.
  if (PyBytes_Check(frames.ptr()) || PyByteArray_Check(frames.ptr()) ||
      PyMemoryView_Check(frames.ptr()))
    throw py::type_error(std::string("frames must be None, an int, a str or an iterable of ints, "
                                     "not ") +
                         Py_TYPE(frames.ptr())->tp_name);
  if (PyIndex_Check(frames.ptr()) && !PyBool_Check(frames.ptr())) return frameNumber(frames);
  if (!py::isinstance<py::iterable>(frames))
    throw py::type_error(std::string("frames must be None, an int, a str or an iterable of ints, "
                                     "not ") +
                         Py_TYPE(frames.ptr())->tp_name);
  std::string spec;
  for (const py::handle& frame : frames) {
    if (!spec.empty()) spec += ",";
    spec += frameNumber(frame);
  }
  if (spec.empty()) throw py::value_error("frames is empty");
  return spec;
}

}  // namespace

std::optional<Caldric::Render::FrameList> frameList(const std::string& file,
                                                    const py::object& frames) {
  const std::optional<std::string> spec = frameSpec(frames);
  if (!spec) return std::nullopt;
  try {
    return Caldric::Render::FrameList::parse(*spec);
  } catch (const std::invalid_argument& e) {
    throw py::value_error(file + ": frames: " + e.what());
  }
}

}  // namespace caldric::python
