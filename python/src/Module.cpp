// The caldric Python module: files opened through the host library's Read,
// frames as NumPy arrays, and the render library's render for writing PNG and
// EXR. It stands at the top of the house beside caldric, and like caldric it
// sees only the public headers of the host and render libraries.

#include <Caldric/Image/Plugins.h>
#include <Caldric/Render/Render.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <pythread.h>
#include <unistd.h>

#include "Failures.h"
#include "ImageFile.h"

namespace py = pybind11;
using namespace caldric::python;
using Caldric::Image::FrameDamage;
using Caldric::Image::FrameInfo;
using Caldric::Image::Lut;

namespace {

// A path as the file system spells it: str, bytes or os.PathLike.
std::string fileSystemPath(const py::object& path) {
  const std::string bytes = py::module_::import("os").attr("fsencode")(path).cast<std::string>();
  // The system would stop at the NUL and open another file.
  if (bytes.find('\0') != std::string::npos)
    throw py::value_error("path holds a NUL character: " + py::repr(path).cast<std::string>());
  return bytes;
}

py::str pathText(const std::string& path) {
  return py::reinterpret_steal<py::str>(PyUnicode_DecodeFSDefault(path.c_str()));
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

int threadCount(std::optional<int> threads) {
  if (!threads) return Caldric::Render::defaultThreads();
  constexpr int most = Caldric::Render::kMaxThreads;
  if (*threads < 1 || *threads > most)
    throw py::value_error("threads must be at least 1 and at most " + std::to_string(most));
  return *threads;
}

// Threads for reading a frame of an image: as asked, or by default as many
// as are worth waking for its size, at most the default count.
int readThreads(const ImageFile& image, std::optional<int> threads) {
  const int count = threadCount(threads);
  if (threads) return count;
  return Caldric::Render::rowThreads(count, image.width(), image.height());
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
                          py::str(maxPixels).cast<std::string>());
  // More pixels than an int64_t counts is no limit either.
  return overflow ? std::numeric_limits<int64_t>::max() : int64_t(value);
}

// The reader's options as open(), render() and the batches take them.
Caldric::Image::ReadOptions readOptions(const std::optional<std::string>& lut,
                                        const std::optional<std::string>& compositing,
                                        const py::object& maxPixels) {
  Caldric::Image::ReadOptions options;
  options.lut = lutNamed(lut);
  if (compositing) options.hints["compositing"] = *compositing;
  options.maxPixels = maxPixelsOf(maxPixels);
  return options;
}

std::unique_ptr<ImageFile> openImage(const py::object& path, std::optional<std::string> lut,
                                     std::optional<std::string> compositing,
                                     const py::object& maxPixels) {
  const std::string file = fileSystemPath(path);
  const Caldric::Image::ReadOptions options = readOptions(lut, compositing, maxPixels);
  py::gil_scoped_release unlocked;
  return std::make_unique<ImageFile>(file, options);
}

// caldric.open() with a descriptor of its own (a dup of a file object's, or a
// memory file), which the image takes over.
std::unique_ptr<ImageFile> openDescriptor(int fd, const py::object& name,
                                          std::optional<std::string> lut,
                                          std::optional<std::string> compositing,
                                          const py::object& maxPixels) {
  std::string text;
  Caldric::Image::ReadOptions options;
  try {
    text = fileSystemPath(name);
    options = readOptions(lut, compositing, maxPixels);
  } catch (...) {
    ::close(fd);  // it was handed over
    throw;
  }
  py::gil_scoped_release unlocked;
  return std::make_unique<ImageFile>(fd, text, options);
}

// Whether a file object's descriptor can be read from its start, as a path
// would be; anything else (a pipe, a socket) is copied into memory.
bool isRegularFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
}

py::str pathOf(const ImageFile& image) { return pathText(image.path()); }

// The frame number asked for, checked against the file's range: IndexError
// outside it, or the nearest frame with a warning when clamping is asked for.
int frameToRead(ImageFile& image, const py::object& frame, bool clamp) {
  if (frame.is_none()) return image.frame();
  int overflow = 0;
  const long long asked = intArgument(frame, "frame must be an int", overflow);
  const long long first = image.firstFrame(), last = image.lastFrame();
  if (!overflow && asked >= first && asked <= last) return int(asked);
  const std::string range = std::to_string(first) + ".." + std::to_string(last);
  const std::string number = py::str(frame).cast<std::string>();
  if (!clamp)
    throw py::index_error(image.path() + ": frame " + number + " is outside " + range);
  const int nearest = (overflow > 0 || asked > last) ? int(last) : int(first);
  const std::string message = image.path() + ": frame " + number + " is outside " + range +
                              "; reading frame " + std::to_string(nearest);
  if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 2) < 0) throw py::error_already_set();
  return nearest;
}

// Bands of rows are filled without the GIL; between them the main thread
// takes it back to run signal handlers, so that Ctrl-C stops a long read.
unsigned long mainThread = 0;

ImageFile::Interruption signalCheck() {
  if (PyThread_get_thread_ident() != mainThread) return nullptr;
  return [] {
    py::gil_scoped_acquire locked;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  };
}

size_t frameSamples(const ImageFile& image) {
  return size_t(image.height()) * size_t(image.width()) * size_t(image.channels());
}

py::array newArray(ImageFile& image, SampleType type, std::vector<py::ssize_t> shape) {
  try {
    if (type == SampleType::float32) return py::array_t<float>(shape);
    return py::array_t<uint8_t>(shape);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_MemoryError)) throw;
    throw PythonFailure{PyExc_MemoryError, image.path() + ": not enough memory for " +
                                               std::to_string(shape.size() > 3 ? shape[0] : 1) +
                                               " frame(s) of " + std::to_string(image.width()) +
                                               " x " + std::to_string(image.height())};
  }
}

std::vector<py::ssize_t> frameShape(const ImageFile& image) {
  return {image.height(), image.width(), image.channels()};
}

// The array the caller gave to fill: exactly one frame's shape and dtype,
// C-contiguous and writable, or ValueError saying what is wrong.
py::array checkedOut(ImageFile& image, const py::object& out, SampleType type) {
  if (!py::isinstance<py::array>(out)) throw py::value_error("out must be a numpy.ndarray");
  py::array array = py::reinterpret_borrow<py::array>(out);
  const std::vector<py::ssize_t> shape = frameShape(image);
  const std::vector<py::ssize_t> given(array.shape(), array.shape() + array.ndim());
  const std::string wanted = "(" + std::to_string(shape[0]) + ", " + std::to_string(shape[1]) +
                             ", " + std::to_string(shape[2]) + ") " +
                             py::str(dtypeOf(type)).cast<std::string>();
  if (given != shape || !array.dtype().equal(dtypeOf(type)))
    throw py::value_error(image.path() + ": out must be a " + wanted + " array, not " +
                          py::str(py::tuple(py::cast(given))).cast<std::string>() + " " +
                          py::str(array.dtype()).cast<std::string>());
  if (!(array.flags() & py::array::c_style))
    throw py::value_error(image.path() + ": out must be C-contiguous");
  if (!array.writeable()) throw py::value_error(image.path() + ": out is read-only");
  return array;
}

void readInto(ImageFile& image, std::optional<int> frame, SampleType type, int threads,
              void* samples, bool premultiplied = false) {
  const ImageFile::Interruption interruption = signalCheck();
  py::gil_scoped_release unlocked;
  image.read(frame, type, threads, samples, interruption, premultiplied);
}

py::array readFrame(ImageFile& image, const py::object& frame, const py::object& dtype,
                    std::optional<int> threads, bool clamp, const py::object& out,
                    bool premultiplied) {
  const SampleType type = sampleTypeOf(dtype);
  const int count = readThreads(image, threads);
  image.checkReadable();
  const int number = frameToRead(image, frame, clamp);
  py::array result = out.is_none() ? newArray(image, type, frameShape(image))
                                   : checkedOut(image, out, type);
  readInto(image, number, type, count, result.mutable_data(), premultiplied);
  return result;
}

// image[index]: frames counted from 0 as a Python sequence counts them; a
// slice stacks its frames, read in its order, into one (n, h, w, c) array.
py::array framesAt(ImageFile& image, const py::object& index, const py::object& dtype,
                   std::optional<int> threads) {
  const SampleType type = sampleTypeOf(dtype);
  const int count = readThreads(image, threads);
  const py::ssize_t length = image.frameCount();
  if (py::isinstance<py::slice>(index)) {
    size_t start = 0, stop = 0, step = 0, n = 0;
    if (!py::reinterpret_borrow<py::slice>(index).compute(size_t(length), &start, &stop, &step, &n))
      throw py::error_already_set();
    if (n > 0) image.checkReadable();
    std::vector<py::ssize_t> shape = frameShape(image);
    shape.insert(shape.begin(), py::ssize_t(n));
    py::array stack = newArray(image, type, shape);
    const size_t bytes = frameSamples(image) * (type == SampleType::float32 ? 4 : 1);
    auto* samples = static_cast<uint8_t*>(stack.mutable_data());
    for (size_t k = 0; k < n; ++k) {
      const py::ssize_t i = py::ssize_t(start) + py::ssize_t(k) * py::ssize_t(step);
      readInto(image, image.firstFrame() + int(i), type, count, samples + k * bytes);
    }
    return stack;
  }
  int overflow = 0;
  long long i = intArgument(index, "frame indices must be ints or slices", overflow);
  if (!overflow && i < 0) i += length;
  if (overflow || i < 0 || i >= length)
    throw py::index_error(image.path() + ": frame index " + py::str(index).cast<std::string>() +
                          " is outside the " + std::to_string(length) + " frames");
  image.checkReadable();
  py::array out = newArray(image, type, frameShape(image));
  readInto(image, image.firstFrame() + int(i), type, count, out.mutable_data());
  return out;
}

// `for pixels in image`: every frame, first to last, in the dtype asked for.
struct FrameIterator {
  py::object image;
  int next;
  int last;
  py::object dtype;
  std::optional<int> threads;
};

py::array nextFrame(FrameIterator& frames) {
  if (frames.next > frames.last) throw py::stop_iteration();
  const int frame = frames.next++;
  return readFrame(frames.image.cast<ImageFile&>(), py::int_(frame), frames.dtype,
                   frames.threads, false, py::none(), false);
}

FrameIterator iterate(const py::object& self, const py::object& dtype,
                      std::optional<int> threads) {
  sampleTypeOf(dtype);
  threadCount(threads);
  const ImageFile& image = self.cast<const ImageFile&>();
  return FrameIterator{self, image.firstFrame(), image.lastFrame(), dtype, threads};
}

// Pickled as what opened it: the path, the table, the hint and the pixel
// limit it was opened under (from the environment too, which the process
// that unpickles it need not share), opened again where it is unpickled. A
// file read from memory or a file object has no such path.
py::tuple reduceImage(const py::object& self) {
  const ImageFile& image = self.cast<const ImageFile&>();
  if (!image.openedByPath())
    throw py::type_error(image.path() + ": an image opened from bytes or a file object cannot "
                         "be pickled (it is not a path to open again); pickle its path instead");
  const Caldric::Image::ReadOptions& asked = image.optionsAsked();
  const auto compositing = asked.hints.find("compositing");
  const int64_t limit = image.maxPixels();
  return py::make_tuple(self.get_type(),
                        py::make_tuple(pathOf(image), lutName(asked.lut),
                                       compositing != asked.hints.end()
                                           ? py::object(py::str(compositing->second))
                                           : py::none(),
                                       limit == std::numeric_limits<int64_t>::max() ? 0 : limit));
}

py::dict metadataOf(const ImageFile& image) {
  py::dict items;
  for (const auto& [key, value] : image.metadata())
    items[pathText(key)] = pathText(value);  // bytes that are not UTF-8 survive as escapes
  return items;
}

// The image's lock is never taken with the GIL held: a read holding it may
// be waiting for the GIL to check for signals.
Caldric::Render::FileFacts factsOf(ImageFile& image) {
  py::gil_scoped_release unlocked;
  return image.facts();
}

py::object loopOf(ImageFile& image) {
  const auto loop = factsOf(image).loop;
  return loop ? py::object(py::int_(*loop)) : py::object(py::none());
}

py::list commentsOf(ImageFile& image) {
  py::list comments;
  for (const std::string& comment : factsOf(image).comments) comments.append(pathText(comment));
  return comments;
}

py::object iccProfileOf(ImageFile& image) {
  const auto profile = factsOf(image).iccProfile;
  return profile ? py::object(py::bytes(*profile)) : py::object(py::none());
}

py::list durationsOf(ImageFile& image) {
  py::list durations;
  for (const FrameInfo& frame : factsOf(image).frames) durations.append(frame.delay * 10);
  return durations;
}

py::dict frameInfoOf(ImageFile& image, int frame) {
  const auto facts = factsOf(image);
  const int index = frame - image.firstFrame();
  if (index < 0 || size_t(index) >= facts.frames.size())
    throw py::index_error("frame " + std::to_string(frame) + " lies outside " +
                          std::to_string(image.firstFrame()) + ".." +
                          std::to_string(image.lastFrame()));
  const FrameInfo& info = facts.frames[size_t(index)];
  py::dict d;
  for (const Caldric::Render::FrameField& field : Caldric::Render::frameFields(info)) {
    if (!field.value)
      d[field.name] = py::none();
    else if (field.flag)
      d[field.name] = py::bool_(*field.value != 0);
    else
      d[field.name] = py::int_(*field.value);
  }
  d["damage"] = info.damage == FrameDamage::none ? py::object(py::none())
                                                 : py::object(py::str(damageName(info.damage)));
  d["damage_offset"] = info.damageOffset < 0 ? py::object(py::none()) : py::object(py::int_(info.damageOffset));
  return d;
}

py::list damageOf(ImageFile& image) {
  const auto facts = factsOf(image);
  py::list damage;
  const auto entry = [](py::object frame, const char* kind, py::object offset) {
    py::dict d;
    d["frame"] = frame;
    d["kind"] = kind;
    d["offset"] = offset;
    return d;
  };
  for (size_t i = 0; i < facts.frames.size(); ++i) {
    const FrameInfo& info = facts.frames[i];
    if (info.damage != FrameDamage::none)
      damage.append(entry(py::int_(image.firstFrame() + int(i)), damageName(info.damage),
                          py::int_(info.damageOffset)));
  }
  if (facts.moreImages) damage.append(entry(py::none(), "more_images", py::none()));
  if (facts.noTrailer >= 0) damage.append(entry(py::none(), "no_trailer", py::int_(facts.noTrailer)));
  if (facts.trailingBytes > 0) {
    py::dict trailing = entry(py::none(), "trailing_bytes", py::none());
    trailing["bytes"] = facts.trailingBytes;
    damage.append(trailing);
  }
  return damage;
}

std::string describe(ImageFile& image) {
  const std::string name = py::repr(pathText(image.path())).cast<std::string>();
  std::string text = "<caldric.Image " + name + " " + image.format();
  if (image.hasImage())
    text += " " + std::to_string(image.width()) + "x" + std::to_string(image.height()) + " " +
            std::to_string(image.channels()) + " channels";
  else
    text += " no image";
  text += " frames " + std::to_string(image.firstFrame()) + "-" +
          std::to_string(image.lastFrame());
  return text + (image.closed() ? " closed>" : ">");
}

std::optional<std::string> frameSpec(const py::object& frames) {
  if (frames.is_none()) return std::nullopt;
  if (py::isinstance<py::str>(frames)) return frames.cast<std::string>();
  std::string spec;
  for (const py::handle& frame : frames) {
    int overflow = 0;
    const long long number = intArgument(frame, "frames must hold ints", overflow);
    if (overflow || number < INT_MIN || number > INT_MAX)
      throw py::value_error("frames: " + py::str(frame).cast<std::string>() +
                            " is not a frame number");
    if (!spec.empty()) spec += ",";
    spec += std::to_string(number);
  }
  if (spec.empty()) throw py::value_error("frames is empty");
  return spec;
}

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

// One render at a time per process: each already fills rows and encodes
// frames on as many threads as it is given.
std::mutex renderMutex;

// The render's warnings, gathered on its threads and given to Python's
// warnings once it is done and the GIL is held again.
class Warnings {
 public:
  Caldric::Render::WarningSink sink() {
    return [this](const std::string& message) {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(message);
    };
  }
  void warn() {
    for (const std::string& message : messages_)
      if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 2) < 0) throw py::error_already_set();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

Caldric::Render::RenderJob renderJob(const py::object& path, const py::object& pattern,
                                     const py::object& frames, std::optional<std::string> lut,
                                     std::optional<int> threads, bool fullFloat,
                                     std::optional<std::string> compositing = std::nullopt,
                                     const py::object& maxPixels = py::none()) {
  Caldric::Render::RenderJob job;
  job.input.name = fileSystemPath(path);
  job.pattern = fileSystemPath(pattern);
  job.frames = frameList(job.input.name, frames);
  job.read = readOptions(lut, compositing, maxPixels);
  job.threads = threadCount(threads);
  job.fullFloat = fullFloat;
  return job;
}

int64_t render(const py::object& path, const py::object& pattern, const py::object& frames,
               std::optional<std::string> lut, std::optional<int> threads, bool fullFloat,
               bool force, bool makeFolders, std::optional<std::string> compositing,
               const py::object& maxPixels) {
  Caldric::Render::RenderJob job =
      renderJob(path, pattern, frames, lut, threads, fullFloat, compositing, maxPixels);
  job.force = force;
  job.makeFolders = makeFolders;
  Warnings warnings;
  job.warnings = warnings.sink();
  int64_t written = 0;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(renderMutex);
    try {
      written = Caldric::Render::render(job).frames;
    } catch (...) {
      rethrowForPython(job.input.name);
    }
  }
  warnings.warn();
  return written;
}

// The outputs of a batch, checked before any file of it is submitted.
void checkOutputs(const py::object& paths, const py::object& pattern, const py::object& frames,
                  std::optional<std::string> lut, const py::object& maxPixels) {
  maxPixelsOf(maxPixels);  // refused here rather than on every worker
  std::vector<Caldric::Render::RenderJob> jobs;
  for (const py::handle& path : paths)
    jobs.push_back(
        renderJob(py::reinterpret_borrow<py::object>(path), pattern, frames, lut, 1, false));
  py::gil_scoped_release unlocked;
  try {
    Caldric::Render::checkDistinctOutputs(jobs);
  } catch (...) {
    rethrowForPython(jobs.empty() ? std::string() : jobs.front().input.name);
  }
}

py::str fillInputNames(const py::object& pattern, const py::object& path) {
  return pathText(Caldric::Render::fillInputNames(fileSystemPath(pattern), fileSystemPath(path)));
}

PyObject* newException(py::module_& m, const char* name, const char* doc) {
  const std::string qualified = std::string("caldric.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, PyExc_ValueError, nullptr);
  if (!type) throw py::error_already_set();
  m.add_object(name, py::handle(type));  // the module keeps a reference; so does this one
  return type;
}

}  // namespace

// What caldric prints as warnings before it reads: plug-in folders or
// modules anyone may change, and modules that failed to load while others
// loaded (with none, every open says why).
std::vector<std::string> pluginWarnings() {
  namespace Plugins = Caldric::Image::Plugins;
  Plugins::load();
  std::vector<std::string> warnings = Plugins::loadWarnings();
  if (Plugins::formats().empty()) return warnings;
  for (const std::string& error : Plugins::loadErrors()) warnings.push_back(error);
  return warnings;
}

PYBIND11_MODULE(_caldric, m) {
  m.def("_plugin_warnings", &pluginWarnings);
  m.attr("DEFAULT_MAX_INPUT_BYTES") = Caldric::Render::kDefaultMaxInputBytes;
  // The docstrings carry their own signatures, written as a Python user reads them.
  py::options options;
  options.disable_function_signatures();
  m.doc() = "GIF frames through the Caldric plug-ins, as NumPy arrays.";

  FormatError = newException(m, "FormatError", "No plug-in reads this file (a ValueError).");
  NoImageError = newException(m, "NoImageError",
                              "The file holds no picture: it opens, but there is no frame to "
                              "read (a ValueError).");
  py::register_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const PythonFailure& f) {
      raise(f);
    }
  });

  mainThread = py::module_::import("threading").attr("main_thread")().attr("ident")
                   .cast<unsigned long>();

  py::class_<FrameIterator>(m, "_FrameIterator")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &nextFrame);

  py::class_<ImageFile>(m, "Image", R"(An open image file, read through the Caldric plug-ins.

Made by caldric.open(source, lut=None, compositing=None, max_pixels=None). A sequence of frames: len(image)
frames, image[i] counted from 0 (negative from the end, slices stacked into
one array), iteration first to last; read(frame) takes the file's own frame
numbers, first_frame..last_frame. Frames are uint8 arrays of the file's bytes
unless dtype=numpy.float32 asks for linear light through the table. Use it as
a context manager, or call close(), to let go of the file. One object may be
used from several threads; its reads then take turns. An image opened by
path can be pickled: it opens the path again where it is unpickled.)")
      .def(py::init(&openImage), py::arg("path"), py::arg("lut") = py::none(),
           py::arg("compositing") = py::none(), py::arg("max_pixels") = py::none(),
           "Image(path, lut=None, compositing=None, max_pixels=None): caldric.open(path, lut, "
           "compositing, max_pixels) for a path.")
      .def_static("_from_descriptor", &openDescriptor)
      .def_property_readonly("filename", &pathOf,
                             "The path as given, as a str; for bytes \"<bytes>\", for a file "
                             "object its name.")
      .def_property_readonly("format", &ImageFile::format, "The format's name, e.g. \"gif\".")
      .def_property_readonly("width", &ImageFile::width, "Pixels per row; 0 without an image.")
      .def_property_readonly("height", &ImageFile::height, "Rows; 0 without an image.")
      .def_property_readonly("channels", &ImageFile::channels,
                             "3 (RGB) or 4 (RGBA); 0 without an image.")
      .def_property_readonly("first_frame", &ImageFile::firstFrame, "Number of the first frame.")
      .def_property_readonly("last_frame", &ImageFile::lastFrame,
                             "Number of the last frame; 0 for a file with no image.")
      .def_property_readonly("n_frames", &ImageFile::frameCount,
                             "How many frames there are, as len(image).")
      .def_property_readonly("frame", &ImageFile::frame,
                             "The number of the frame read last (the first before any read).")
      .def_property_readonly("metadata", &metadataOf, "The file's metadata items, as a dict.")
      .def_property_readonly("loop", &loopOf,
                             "The stored loop count: 0 forever, N, None without a looping extension.")
      .def_property_readonly("comments", &commentsOf, "The file's comments, in file order.")
      .def_property_readonly("icc_profile", &iccProfileOf,
                             "The embedded ICC profile's bytes, or None.")
      .def_property_readonly("durations", &durationsOf,
                             "Each frame's stored delay in milliseconds, first frame first.")
      .def_property_readonly("damage", &damageOf,
                             "Damage found so far: at open, and by decoding the frames read "
                             "since; empty for a sound file.")
      .def("frame_info", &frameInfoOf, py::arg("frame"),
           "What the file says of a frame besides its pixels, as a dict.")
      .def_property_readonly("closed", &ImageFile::closed, "Whether close() was called.")
      .def("__len__", &ImageFile::frameCount)
      .def("read", &readFrame, py::arg("frame") = py::none(),
           py::arg("dtype") = py::dtype::of<uint8_t>(), py::arg("threads") = py::none(),
           py::arg("clamp") = false, py::arg("out") = py::none(),
           py::arg("premultiplied") = false,
           R"(read(frame=None, dtype=numpy.uint8, threads=None, clamp=False, out=None, premultiplied=False) -> numpy.ndarray

One frame as a C-contiguous array of shape (height, width, channels), top
row first. frame: the file's number of the frame, first_frame..last_frame
(default: the current one, which is the first until another is read);
IndexError outside that range, unless clamp=True reads the nearest frame
with a warning (warnings.warn). image.frame is then the frame read. A frame
is the same whichever frames were read before it. dtype: numpy.uint8 gives the file's own bytes (the
palette colours, as Pillow and caldric's PNG give them); numpy.float32 the
floats the reader delivered, through the table lut chose (linear light for
"srgb"). out: an array to fill instead of a new one, C-contiguous and
writable, of exactly that shape and dtype (ValueError otherwise); it is
returned. threads: threads filling rows (default: the number of cores, at
most 16; 1 to 1024); the result is the same for any. premultiplied: False
gives straight colour, as the reader delivers it (a transparent pixel keeps
its palette colour); True multiplies red, green and blue by alpha, as
OpenEXR files hold them (caldric render's EXR frames); bytes are rounded to
the nearest. The GIL is released while the frame is prepared and its rows
filled, and Ctrl-C stops the read.

Raises IndexError, TypeError for another dtype, NoImageError for a file with
no image, MemoryError when the frame does not fit in memory, ValueError
once the image is closed.)")
      .def("frames", &framesAt, py::arg("index"), py::arg("dtype") = py::dtype::of<uint8_t>(),
           py::arg("threads") = py::none(),
           R"(frames(index, dtype=numpy.uint8, threads=None) -> numpy.ndarray

image[index] in the dtype asked for: an int counted from 0 (negative from
the end) gives one (height, width, channels) frame; a slice gives its frames
stacked into one (n, height, width, channels) array, read in its order.
IndexError outside the frames.)")
      .def("__getitem__",
           [](ImageFile& image, const py::object& index) {
             return framesAt(image, index, py::dtype::of<uint8_t>(), std::nullopt);
           },
           "image[i]: frame i counted from 0 as uint8; a slice stacks its frames.")
      .def("iter", &iterate, py::arg("dtype") = py::dtype::of<uint8_t>(),
           py::arg("threads") = py::none(),
           R"(iter(dtype=numpy.uint8, threads=None) -> iterator

Every frame, first to last, as read(frame, dtype, threads) gives it.)")
      .def("__iter__",
           [](const py::object& self) {
             return iterate(self, py::dtype::of<uint8_t>(), std::nullopt);
           },
           "Every frame, first to last, as uint8 arrays; iter(dtype=...) for another dtype.")
      .def("__array__",
           [](ImageFile& image, const py::object& dtype, const py::object&) {
             py::array stack = framesAt(image, py::slice(py::none(), py::none(), py::none()),
                                        py::dtype::of<uint8_t>(), std::nullopt);
             if (dtype.is_none()) return stack;
             return py::array(stack.attr("astype")(dtype));
           },
           py::arg("dtype") = py::none(), py::arg("copy") = py::none(),
           "numpy.asarray(image): every frame as uint8, stacked (n, height, width, channels).")
      .def("close", &ImageFile::close, py::call_guard<py::gil_scoped_release>(),
           "Lets go of the file; attributes stay readable.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__",
           [](ImageFile& image, py::args) {
             py::gil_scoped_release unlocked;
             image.close();
           })
      .def("__reduce__", &reduceImage)
      .def("__repr__", &describe);

  m.def("_is_regular_file", &isRegularFile);

  m.def("render", &render, py::arg("path"), py::arg("pattern"), py::arg("frames") = py::none(),
        py::arg("lut") = py::none(), py::arg("threads") = py::none(),
        py::arg("full_float") = false, py::arg("force") = false, py::kw_only(),
        py::arg("make_folders") = false, py::arg("compositing") = py::none(),
        py::arg("max_pixels") = py::none(),
        R"(render(path, pattern, frames=None, lut=None, threads=None, full_float=False, force=False, *, make_folders=False, compositing=None, max_pixels=None) -> int

Writes frames of path as `caldric render` does, with the same writers, and
returns the number of frames written. pattern: the output files, a run of #
or %0Nd standing for the frame number, {stem}, {name} and {parent} for the
input's name without its extension, its whole name and its folder's name
(filled in literally); .png (8-bit, the palette bytes) or .exr (the
delivered floats, colour premultiplied by alpha, half, or 32-bit with
full_float). frames: None (every frame), a string such as "1-10,20,30-25",
"1-10x2" (every second frame) or "first-5", or an iterable of ints (a
generator will do). force: go ahead with more than 100 times the file's
frames, which is refused otherwise. make_folders: make the outputs' missing
folders once the input has opened. compositing, max_pixels: as caldric.open(). Frames asked for outside the file's are
read as its first or last, with a warning (warnings.warn). Each file is
written under a temporary name and renamed into place when complete. One render runs at a time in a process; the GIL is released.

Raises ValueError for a bad pattern or frame list or a negative max_pixels, OSError naming the file
when it cannot be read or an output cannot be written, caldric.FormatError
and MemoryError as open() does.)");

  m.def("_check_outputs", &checkOutputs, py::arg("paths"), py::arg("pattern"),
        py::arg("frames") = py::none(), py::arg("lut") = py::none(),
        py::arg("max_pixels") = py::none(),
        "Raises ValueError when two of paths are the same file or would write the same file, "
        "and for max_pixels as render() does.");
  m.def("_fill_input_names", &fillInputNames, py::arg("pattern"), py::arg("path"),
        "The pattern with {stem}, {name} and {parent} filled in for path, literally.");
}
