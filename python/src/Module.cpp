// The caldric Python module: files opened through the host library's Read,
// frames as NumPy arrays, and the render library's render for writing PNG and
// EXR. It stands at the top of the house beside caldric, and like caldric it
// sees only the public headers of the host and render libraries.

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
using Caldric::Image::FrameDamage;
using Caldric::Image::FrameInfo;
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

// Red, green and blue of every RGBA pixel times its alpha, in place: bytes
// rounded to the nearest, as c * a / 255.
void premultiply(float* samples, size_t pixels) {
  for (float* p = samples; p < samples + 4 * pixels; p += 4)
    for (int c = 0; c < 3; ++c) p[c] *= p[3];
}

void premultiply(uint8_t* samples, size_t pixels) {
  for (uint8_t* p = samples; p < samples + 4 * pixels; p += 4)
    for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * p[3] + 127) / 255);
}

py::array readFrame(ImageFile& image, std::optional<int> frame, const py::object& dtype,
                    std::optional<int> threads, bool premultiplied) {
  const SampleType type = sampleTypeOf(dtype);
  const int count = threadCount(threads);
  image.checkReadable();
  py::array out = newArray(image, type);
  void* samples = out.mutable_data();
  {
    py::gil_scoped_release unlocked;
    image.read(frame, type, count, samples);
    const size_t pixels = size_t(image.width()) * size_t(image.height());
    if (premultiplied && image.channels() == 4) {
      if (type == SampleType::float32)
        premultiply(static_cast<float*>(samples), pixels);
      else
        premultiply(static_cast<uint8_t*>(samples), pixels);
    }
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
                               py::dtype::of<float>(), std::nullopt, false);
  return py::make_tuple(frame, pixels);
}

py::dict metadataOf(const ImageFile& image) {
  py::dict items;
  for (const auto& [key, value] : image.metadata())
    items[pathText(key)] = pathText(value);  // bytes that are not UTF-8 survive as escapes
  return items;
}

py::object loopOf(ImageFile& image) {
  const auto loop = image.facts().loop;
  return loop ? py::object(py::int_(*loop)) : py::object(py::none());
}

py::list commentsOf(ImageFile& image) {
  py::list comments;
  for (const std::string& comment : image.facts().comments) comments.append(pathText(comment));
  return comments;
}

py::object iccProfileOf(ImageFile& image) {
  const auto profile = image.facts().iccProfile;
  return profile ? py::object(py::bytes(*profile)) : py::object(py::none());
}

py::list durationsOf(ImageFile& image) {
  py::list durations;
  for (const FrameInfo& frame : image.facts().frames) durations.append(frame.delay * 10);
  return durations;
}

py::object orNone(int value, int none) {
  return value == none ? py::object(py::none()) : py::object(py::int_(value));
}

py::dict frameInfoOf(ImageFile& image, int frame) {
  const auto facts = image.facts();
  const int index = frame - image.firstFrame();
  if (index < 0 || size_t(index) >= facts.frames.size())
    throw py::index_error("frame " + std::to_string(frame) + " lies outside " +
                          std::to_string(image.firstFrame()) + ".." +
                          std::to_string(image.lastFrame()));
  const FrameInfo& info = facts.frames[size_t(index)];
  py::dict d;
  d["delay_ms"] = info.delay * 10;
  d["disposal"] = info.disposal;
  d["left"] = info.left;
  d["top"] = info.top;
  d["width"] = info.width;
  d["height"] = info.height;
  d["interlaced"] = info.interlaced;
  d["transparent_index"] = orNone(info.transparentIndex, -1);
  d["local_table_size"] = orNone(info.localTableSize, 0);
  d["offset"] = info.offset;
  d["damage"] = info.damage == FrameDamage::none ? py::object(py::none())
                                                 : py::object(py::str(damageName(info.damage)));
  d["damage_offset"] = info.damageOffset < 0 ? py::object(py::none()) : py::object(py::int_(info.damageOffset));
  return d;
}

py::list damageOf(ImageFile& image) {
  const auto facts = image.facts();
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

Caldric::Render::RenderJob renderJob(const py::object& path, const py::object& pattern,
                                     const py::object& frames, std::optional<std::string> lut,
                                     std::optional<int> threads, bool fullFloat,
                                     std::optional<std::string> compositing = std::nullopt) {
  Caldric::Render::RenderJob job;
  job.input.name = fileSystemPath(path);
  job.pattern = fileSystemPath(pattern);
  job.frames = frameList(job.input.name, frames);
  job.read.lut = lutNamed(lut);
  if (compositing) job.read.hints["compositing"] = *compositing;
  job.threads = threadCount(threads);
  job.fullFloat = fullFloat;
  job.warnings = warnOnStderr;
  return job;
}

int64_t render(const py::object& path, const py::object& pattern, const py::object& frames,
               std::optional<std::string> lut, std::optional<int> threads, bool fullFloat,
               bool makeFolders, std::optional<std::string> compositing) {
  Caldric::Render::RenderJob job =
      renderJob(path, pattern, frames, lut, threads, fullFloat, compositing);
  job.makeFolders = makeFolders;
  py::gil_scoped_release unlocked;
  std::lock_guard<std::mutex> lock(renderMutex);
  try {
    return Caldric::Render::render(job).frames;
  } catch (...) {
    rethrowForPython(job.input.name);
  }
}

// The outputs of a batch, checked before any file of it is submitted.
void checkOutputs(const py::object& paths, const py::object& pattern, const py::object& frames,
                  std::optional<std::string> lut) {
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
      .def("read", &readFrame, py::arg("frame") = py::none(), py::arg("dtype") = py::dtype::of<float>(),
           py::arg("threads") = py::none(), py::arg("premultiplied") = false,
           R"(read(frame=None, dtype=numpy.float32, threads=None, premultiplied=False) -> numpy.ndarray

One frame as a new C-contiguous array of shape (height, width, channels),
top row first. frame: the number of the frame (default: the current one,
which is the first until another is read); numbers outside first_frame..
last_frame are clamped by the reader; a frame is the same whichever frames
were read before it.
dtype: numpy.float32 gives the floats the reader delivered (linear light);
numpy.uint8 gives the file's palette bytes. threads: threads filling rows
(default: the number of cores, at most 16); the result is the same for any.
premultiplied: False gives straight colour, as the reader delivers it (a
transparent pixel keeps its palette colour); True multiplies red, green and
blue by alpha, as OpenEXR files hold them (caldric render's EXR frames);
bytes are rounded to the nearest.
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
        py::arg("lut") = py::none(), py::arg("threads") = py::none(),
        py::arg("full_float") = false, py::kw_only(), py::arg("make_folders") = false,
        py::arg("compositing") = py::none(),
        R"(render(path, pattern, frames=None, lut=None, threads=None, full_float=False, *, make_folders=False, compositing=None) -> int

Writes frames of path as `caldric render` does, with the same writers, and
returns the number of frames written. pattern: the output files, a run of #
or %0Nd standing for the frame number, {stem}, {name} and {parent} for the
input's name without its extension, its whole name and its folder's name
(filled in literally); .png (8-bit, the palette bytes) or .exr (the
delivered floats, colour premultiplied by alpha, half, or 32-bit with
full_float). frames: None (every frame), a string such as "1-10,20,30-25",
"1-10x2" (every second frame) or "first-5", or a sequence of numbers. make_folders: make the outputs'
missing folders once the input has opened. compositing: as open().
Each file is written under a temporary name and renamed into place when
complete. One render runs at a time in a process; the GIL is released.

Raises ValueError for a bad pattern or frame list, OSError naming the file
when it cannot be read or an output cannot be written, caldric.FormatError
and MemoryError as open() does.)");

  m.def("_check_outputs", &checkOutputs, py::arg("paths"), py::arg("pattern"),
        py::arg("frames") = py::none(), py::arg("lut") = py::none(),
        "Raises ValueError when two of paths are the same file or would write the same file.");
  m.def("_fill_input_names", &fillInputNames, py::arg("pattern"), py::arg("path"),
        "The pattern with {stem}, {name} and {parent} filled in for path, literally.");
}
