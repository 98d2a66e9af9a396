// The caldric Python module: files opened through the host library's Read,
// frames as NumPy arrays, and caldric's own render for writing PNG and EXR.

#include <Caldric/Render/Render.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "Failures.h"
#include "ImageFile.h"

namespace py = pybind11;
using namespace caldric::python;
using Caldric::Image::Lut;

namespace {

// A path as the file system spells it: str, bytes or os.PathLike.
std::string fileSystemPath(const py::object& path) {
  return py::module_::import("os").attr("fsencode")(path).cast<std::string>();
}

py::str pathText(const std::string& path) {
  return py::reinterpret_steal<py::str>(PyUnicode_DecodeFSDefault(path.c_str()));
}

std::optional<Lut> lutNamed(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  if (*name == "srgb") return Lut::srgb;
  if (*name == "linear") return Lut::linear;
  throw py::value_error("lut must be None, \"srgb\" or \"linear\", not \"" + *name + "\"");
}

SampleType sampleTypeOf(const py::object& dtype) {
  const py::dtype type = py::dtype::from_args(dtype);
  if (type.kind() == 'f' && type.itemsize() == 4) return SampleType::float32;
  if (type.kind() == 'u' && type.itemsize() == 1) return SampleType::uint8;
  throw py::type_error("dtype must be numpy.float32 or numpy.uint8, not " +
                       py::repr(type).cast<std::string>());
}

constexpr int kMaxThreads = 1024;  // as caldric --threads

int threadCount(std::optional<int> threads) {
  if (!threads) return Caldric::Render::defaultThreads();
  if (*threads < 1 || *threads > kMaxThreads)
    throw py::value_error("threads must be at least 1 and at most " + std::to_string(kMaxThreads));
  return *threads;
}

std::unique_ptr<ImageFile> openImage(const py::object& path, std::optional<std::string> lut,
                                     std::optional<std::string> compositing) {
  const std::string file = fileSystemPath(path);
  const std::optional<Lut> table = lutNamed(lut);
  py::gil_scoped_release unlocked;
  return std::make_unique<ImageFile>(file, table, compositing);
}

py::array newArray(ImageFile& image, SampleType type) {
  const std::vector<py::ssize_t> shape{image.height(), image.width(), image.channels()};
  try {
    if (type == SampleType::float32) return py::array_t<float>(shape);
    return py::array_t<uint8_t>(shape);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_MemoryError)) throw;
    throw PythonFailure{PyExc_MemoryError, image.path() + ": not enough memory for a " +
                                               std::to_string(image.width()) + " x " +
                                               std::to_string(image.height()) + " frame"};
  }
}

py::array readFrame(ImageFile& image, std::optional<int> frame, const py::object& dtype,
                    std::optional<int> threads) {
  const SampleType type = sampleTypeOf(dtype);
  const int count = threadCount(threads);
  image.checkReadable();
  py::array out = newArray(image, type);
  void* samples = out.mutable_data();
  {
    py::gil_scoped_release unlocked;
    image.read(frame, type, count, samples);
  }
  return out;
}

// `for frame, pixels in image`: every frame, first to last, as float32.
struct FrameIterator {
  py::object image;
  int next;
  int last;
};

py::tuple nextFrame(FrameIterator& frames) {
  if (frames.next > frames.last) throw py::stop_iteration();
  const int frame = frames.next++;
  py::array pixels = readFrame(frames.image.cast<ImageFile&>(), frame,
                               py::dtype::of<float>(), std::nullopt);
  return py::make_tuple(frame, pixels);
}

py::dict metadataOf(const ImageFile& image) {
  py::dict items;
  for (const auto& [key, value] : image.metadata())
    items[pathText(key)] = pathText(value);  // bytes that are not UTF-8 survive as escapes
  return items;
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
    if (!spec.empty()) spec += ",";
    spec += std::to_string(frame.cast<int>());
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
    throw py::value_error(file + ": --frames: " + e.what());
  }
}

// One render at a time per process: each already fills rows and encodes
// frames on as many threads as it is given.
std::mutex renderMutex;

void warnOnStderr(const std::string& message) {
  std::fprintf(stderr, "caldric: %s\n", message.c_str());
}

int64_t render(const py::object& path, const py::object& pattern, const py::object& frames,
               std::optional<std::string> lut, std::optional<int> threads, bool fullFloat,
               std::optional<std::string> compositing) {
  Caldric::Render::RenderJob job;
  job.input.name = fileSystemPath(path);
  job.pattern = fileSystemPath(pattern);
  job.frames = frameList(job.input.name, frames);
  job.read.lut = lutNamed(lut);
  if (compositing) job.read.hints["compositing"] = *compositing;
  job.threads = threadCount(threads);
  job.fullFloat = fullFloat;
  job.warnings = warnOnStderr;
  py::gil_scoped_release unlocked;
  std::lock_guard<std::mutex> lock(renderMutex);
  try {
    return Caldric::Render::render(job).frames;
  } catch (...) {
    rethrowForPython(job.input.name);
  }
}

PyObject* newException(py::module_& m, const char* name, const char* doc) {
  const std::string qualified = std::string("caldric.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, PyExc_ValueError, nullptr);
  if (!type) throw py::error_already_set();
  m.add_object(name, py::handle(type));  // the module keeps a reference; so does this one
  return type;
}

}  // namespace

PYBIND11_MODULE(_caldric, m) {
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

  py::class_<FrameIterator>(m, "_FrameIterator")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &nextFrame);

  py::class_<ImageFile>(m, "Image", R"(An open image file, read through the Caldric plug-ins.

Made by caldric.open(path, lut=None, compositing=None). Use it as a context manager, or call
close(), to let go of the file. One object may be used from several threads;
its reads then take turns.)")
      .def(py::init(&openImage), py::arg("path"), py::arg("lut") = py::none(),
           py::arg("compositing") = py::none(),
           "Image(path, lut=None, compositing=None): the same as caldric.open(path, lut, "
           "compositing).")
      .def_property_readonly(
          "filename", [](const ImageFile& i) { return pathText(i.path()); },
          "The path as given, as a str.")
      .def_property_readonly("format", &ImageFile::format, "The format's name, e.g. \"gif\".")
      .def_property_readonly("width", &ImageFile::width, "Pixels per row; 0 without an image.")
      .def_property_readonly("height", &ImageFile::height, "Rows; 0 without an image.")
      .def_property_readonly("channels", &ImageFile::channels,
                             "3 (RGB) or 4 (RGBA); 0 without an image.")
      .def_property_readonly("first_frame", &ImageFile::firstFrame, "Number of the first frame.")
      .def_property_readonly("last_frame", &ImageFile::lastFrame,
                             "Number of the last frame; 0 for a file with no image.")
      .def_property_readonly("frame", &ImageFile::frame,
                             "The frame read last (the first one before any read).")
      .def_property_readonly("metadata", &metadataOf, "The file's metadata items, as a dict.")
      .def_property_readonly("closed", &ImageFile::closed, "Whether close() was called.")
      .def("__len__", &ImageFile::frameCount)
      .def("read", &readFrame, py::arg("frame") = py::none(),
           py::arg("dtype") = py::dtype::of<float>(), py::arg("threads") = py::none(),
           R"(read(frame=None, dtype=numpy.float32, threads=None) -> numpy.ndarray

One frame as a new C-contiguous array of shape (height, width, channels),
top row first. frame: the number of the frame (default: the current one,
which is the first until another is read); numbers outside first_frame..
last_frame are clamped by the reader; a frame is the same whichever frames
were read before it.
dtype: numpy.float32 gives the floats the reader delivered (linear light);
numpy.uint8 gives the file's palette bytes. threads: threads filling rows
(default: the number of cores, at most 16); the result is the same for any.
The GIL is released while the frame is prepared and its rows filled.

Raises NoImageError for a file with no image, MemoryError when the frame
does not fit in memory, ValueError once the image is closed.)")
      .def("close", &ImageFile::close, "Lets go of the file; attributes stay readable.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](ImageFile& image, py::args) { image.close(); })
      .def(
          "__iter__",
          [](py::object self) {
            const ImageFile& image = self.cast<const ImageFile&>();
            return FrameIterator{self, image.firstFrame(), image.lastFrame()};
          },
          "Yields (frame, pixels) for every frame, first to last; pixels as read() gives them.")
      .def("__repr__", &describe);

  m.def("open", &openImage, py::arg("path"), py::arg("lut") = py::none(),
        py::arg("compositing") = py::none(),
        R"(open(path, lut=None, compositing=None) -> caldric.Image

Opens an image file through the Caldric plug-ins. path: str, bytes or
os.PathLike. lut: None (the reader decides; sRGB for GIF), "srgb" or
"linear", the table that turns the file's 8-bit samples into floats.
compositing: None (the reader's default), or the reader hint of that name;
for GIF "indexed" (the default: kept pixels take the current image's
colours) or "standard" (each image in its own colours on a transparent
canvas, as browsers show it). A value no reader takes raises ValueError.
metadata["suggest/compositing"] says when the frames can differ.

Raises FileNotFoundError, PermissionError or another OSError naming the path
when the file cannot be opened, caldric.FormatError when no plug-in reads it,
MemoryError when its picture is too large to hold. A file with no image opens,
with width 0 and last_frame 0; reading it raises caldric.NoImageError.)");

  m.def("render", &render, py::arg("path"), py::arg("pattern"), py::arg("frames") = py::none(),
        py::arg("lut") = py::none(), py::arg("threads") = py::none(), py::arg("full_float") = false,
        py::arg("compositing") = py::none(),
        R"(render(path, pattern, frames=None, lut=None, threads=None, full_float=False,
       compositing=None) -> int

Writes frames of path as `caldric render` does, with the same writers, and
returns the number of frames written. pattern: the output files, a run of #
or %0Nd standing for the frame number; .png (8-bit, the palette bytes) or
.exr (the delivered floats, half, or 32-bit with full_float). frames: None
(every frame), a string such as "1-10,20,30-25", or a sequence of numbers.
compositing: as open().
Each file is written under a temporary name and renamed into place when
complete. One render runs at a time in a process; the GIL is released.

Raises ValueError for a bad pattern or frame list, OSError naming the file
when it cannot be read or an output cannot be written, caldric.FormatError
and MemoryError as open() does.)");
}
