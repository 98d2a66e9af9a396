// The bindings: the _caldric module's names, its exceptions, the Image class
// with its properties, methods and docstrings, and render(). The work is done
// elsewhere: Arguments (argument conversion), Opening (opening and pickling),
// Frames (frames as arrays), Facts (fact builders) and Rendering (writing
// frames). Like caldric, the module sees only the public headers of the host
// and render libraries.

#include <Caldric/Image/Plugins.h>
#include <Caldric/Render/Render.h>

#include <exception>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Damage.h"
#include "Facts.h"
#include "Failures.h"
#include "Frames.h"
#include "ImageFile.h"
#include "Opening.h"
#include "Rendering.h"

namespace py = pybind11;
using namespace caldric::python;

namespace {

// The text makes promises that other code keeps, so change them together: turn-taking between
// threads comes from the mutex in ImageFile, strict from toldOfDamage, which tells the damage
// found at open, and pickling from reduceImage, which raises TypeError for an image that was not
// opened by path.
constexpr const char* kImageDoc = R"(An open image file, read through the Caldric plug-ins.

Made by caldric.open(source, lut=None, compositing="standard",
max_pixels=None, mode=None, *, strict=False). A sequence of frames:
len(image) frames, image[i] counted from 0 (negative from the end, slices
stacked into one array), iteration first to last. Every frame position the
image takes or gives counts from 0 as image[i] does (read(index=i),
frame_info(index=i), image.index, damage entries' "index"); the file's own
frame numbers appear only as first_frame and last_frame. Frames are the
picture in the file (the standard model, unless the image was opened with
compositing="indexed"), as uint8 arrays of the file's bytes unless float32
asks for linear light in 0-1 through the table, numpy.asarray(image,
dtype=numpy.float32) included. mode: the channels of every frame, None (the
file's own: RGB, or RGBA when it has alpha), "RGB" (alpha dropped, as
Pillow's convert("RGB")) or "RGBA" (alpha 255 for an opaque file); a read's
own mode= takes precedence. A damaged file warns caldric.DamageWarning once,
or under strict=True raises caldric.DamagedError, when a read finds damage.
Use it as a context manager, or call close(), to let go of the file. One
object may be used from several threads; its reads then take turns. An image
opened by path can be pickled: it opens the path again where it is
unpickled.)";

// The signature in the first line is written by hand, because the module turns generated
// signatures off. Its defaults have to be kept equal to the py::arg defaults in bindImageReads. An
// example of premultiplied bytes: red 200 with alpha 128 gives 200 * 128 / 255 = 100.4, stored as
// 100.
constexpr const char* kReadDoc =
    R"(read(frame=None, dtype=numpy.uint8, threads=None, clamp=False, out=None, premultiplied=False, *, index=None, mode=None) -> numpy.ndarray

One frame as a C-contiguous array of shape (height, width, channels), top
row first. index: the frame counted from 0 as image[i] counts it (negative
from the end); default: the current one, image.index, which is 0 until
another is read. IndexError outside the frames, unless clamp=True reads the
nearest frame with a warning (warnings.warn). image.index is then the frame
read. frame: the file's own number, first_frame..last_frame, deprecated
(DeprecationWarning): read(index=frame - image.first_frame) reads the same
frame; give one of index and frame. A frame is the same whichever frames
were read before it. dtype: numpy.uint8 gives the file's own bytes (the
palette colours, as Pillow and caldric's PNG give them); numpy.float32 the
floats the reader delivered, through the table lut chose (linear light in
0-1 for "srgb"). mode: None (the image's, as open() was given), "RGB" or
"RGBA"; the reader fills rows with those channels. out: an array to fill
instead of a new one, C-contiguous and writable, of exactly that shape and
dtype (ValueError otherwise); it is returned. threads: threads filling rows
(default: the number of cores, at most 16; 1 to 1024); the result is the
same for any. premultiplied: False gives straight colour, as the reader
delivers it (under compositing="indexed" a transparent pixel keeps its
palette colour); True multiplies red, green and blue by alpha, as OpenEXR
files hold them (caldric render's EXR frames); bytes are rounded to the
nearest. Frames without alpha (an opaque file, mode="RGB") are the same
either way. The GIL is released while the frame is prepared and its rows
filled, and Ctrl-C stops the read.

Raises IndexError, TypeError for another dtype or both index and frame,
ValueError for another mode, NoImageError for a file with no image,
MemoryError when the frame does not fit in memory, ValueError once the image
is closed.)";

// With 12 frames, index -1 is frame 11, and the slice 2:8:3 takes frames 2 and 5, giving an array
// of shape (2, height, width, channels). A slice of one frame still has the leading axis, of
// length 1.
constexpr const char* kFramesDoc =
    R"(frames(index, dtype=numpy.uint8, threads=None, premultiplied=False, mode=None) -> numpy.ndarray

image[index] in the dtype, channels and colour asked for, as read() takes
them: an int counted from 0 (negative from the end) gives one (height,
width, channels) frame; a slice gives its frames stacked into one (n,
height, width, channels) array, read in its order. IndexError outside the
frames.)";

// Unlike frames(), this hands out one frame at a time, so a long file need not fit in memory as a
// single stack.
constexpr const char* kIterDoc =
    R"(iter(dtype=numpy.uint8, threads=None, premultiplied=False, mode=None) -> iterator

Every frame, first to last, as read(index=i, ...) gives it.)";

// The conversion named here is the astype step in arrayOf, so an integer dtype gives converted
// palette bytes and not scaled light.
constexpr const char* kArrayDoc =
    R"(numpy.asarray(image, dtype=None): every frame stacked (n, height, width, channels)
in the image's mode. No dtype or an integer one: the file's bytes (uint8,
then converted); a float one: linear light in 0-1 as read(dtype=numpy.float32)
gives it (float32, then converted).)";

// Makes an exception type and publishes it in the module. The result is a new reference that the
// callers below store and never release, so the pointers stay valid even if Python code deletes
// the module's attribute. The base decides which except clauses catch it: ValueError unless
// another is given.
PyObject* newException(py::module_& m, const char* name, const char* doc,
                       PyObject* base = PyExc_ValueError) {
  // PyErr_NewExceptionWithDoc needs a dotted name and takes the part before the last dot as
  // __module__. Tracebacks therefore show caldric.FormatError, the public package, and not the
  // _caldric extension.
  const std::string qualified = std::string("caldric.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
  // On null the Python error is already set. error_already_set carries it out, and the import
  // fails with it.
  if (!type) throw py::error_already_set();
  m.add_object(name, py::handle(type));  // the module keeps a reference; so does this one
  return type;
}

// What caldric prints as warnings before it reads: plug-in folders or
// modules anyone may change, and modules that failed to load while others
// loaded (with none, every open says why).
std::vector<std::string> pluginWarnings() {
  namespace Plugins = Caldric::Image::Plugins;
  // Loading comes first, since the warnings, formats and errors asked for below are its results.
  Plugins::load();
  std::vector<std::string> warnings = Plugins::loadWarnings();
  // Example: if one of two modules fails and the other provides a format, the failure is added to
  // the list. If no format is available at all, the list holds just the load warnings and the
  // errors are left out.
  if (Plugins::formats().empty()) return warnings;
  for (const std::string& error : Plugins::loadErrors()) warnings.push_back(error);
  return warnings;
}

// Creates the exception types and stores them in the variables the rest of the bindings raise
// from, then connects C++ failures to Python. It has to run before anything can raise one of these
// types.
void bindExceptions(py::module_& m) {
  FormatError = newException(m, "FormatError", "No plug-in reads this file (a ValueError).");
  NoImageError = newException(m, "NoImageError",
                              "The file holds no picture: it opens, but there is no frame to "
                              "read (a ValueError).");
  // The base is OSError, not ValueError, so code that catches ValueError for an unreadable format
  // does not swallow a damage error as well.
  DamagedError = newException(m, "DamagedError",
                              "The file is damaged and strict=True was asked for (an OSError): "
                              "the message lists the damage, as caldric info does.",
                              PyExc_OSError);
  // Python accepts a warning category only if it derives from Warning, which UserWarning does.
  // Users can then filter it or turn it into an error by class.
  DamageWarning = newException(m, "DamageWarning",
                               "The file is damaged (a UserWarning), told once per image: its "
                               "frames are read as far as they go, as caldric render reads them.",
                               PyExc_UserWarning);
  // pybind11 calls this for C++ exceptions that leave a bound function. The lambda captures
  // nothing because a plain function pointer is expected. Whatever is not a PythonFailure escapes
  // the catch and goes on to the translators registered earlier, among them pybind11's own, which
  // turns std::bad_alloc into MemoryError.
  py::register_exception_translator([](std::exception_ptr failure) {
    try {
      // Rethrowing is how the type behind an exception_ptr is found out. The check matters because
      // rethrowing a null pointer is undefined.
      if (failure) std::rethrow_exception(failure);
    } catch (const PythonFailure& f) {
      // A translator reports by leaving the Python error set when it returns.
      raise(f);
    }
  });
}

using ImageClass = py::class_<ImageFile>;

// The request behind image[i], plain iteration and numpy.asarray, which have no parameters for
// threads or colour. It is built anew for each call, so arrayOf can change the dtype of its copy
// without affecting the others.
ReadRequest uint8Request() {
  // The values are positional: dtype, threads, premultiplied, mode. None for threads and mode
  // leaves the choice to the defaults, for mode the one the image was opened with.
  return ReadRequest{py::dtype::of<uint8_t>(), py::none(), false, py::none()};
}

// numpy.asarray(image, dtype): floats are linear light, as read(dtype=float32)
// gives them, whatever their width; integers are the file's bytes.
py::array arrayOf(ImageFile& image, const py::object& dtype, const py::object&) {
  // The same as image[:]. Being a slice, it gives four dimensions even for a file with one frame.
  const py::slice every{py::none(), py::none(), py::none()};
  if (dtype.is_none()) return framesAt(image, every, uint8Request());
  // Accepts whatever numpy.dtype() does, such as "f8", float or numpy.int16, and throws the Python
  // error for anything else.
  const py::dtype wanted = py::dtype::from_args(dtype);
  ReadRequest request = uint8Request();
  // Kind 'f' covers float16, float32 and float64, so all of them start from linear light in
  // float32. Every other kind, integers, bool and complex included, starts from the bytes.
  if (wanted.kind() == 'f') request.dtype = py::dtype::of<float>();
  py::array stack = framesAt(image, every, request);
  // Asking for uint8 or float32 ends here without a second array. The comparison includes byte
  // order, so a float32 of the other byte order is converted.
  if (wanted.equal(stack.dtype())) return stack;
  // Both arrays exist during the conversion. Ten RGB frames of 100 x 100 are 300,000 samples: 1.2
  // MB as float32, and another 2.4 MB when float64 was asked for.
  return py::array(stack.attr("astype")(wanted));
}

// Opening, and what the file says besides its pixels.
void bindImageFacts(ImageClass& image) {
  // The constructor is the factory openImage, whose unique_ptr becomes the Python object's holder,
  // so the file lives as long as that object or until close(). The first five arguments must keep
  // their order, because reduceImage stores them by position and unpickling passes them back that
  // way. The simple properties read fields settled at open, which is why they still work once the
  // image is closed.
  image
      .def(py::init(&openImage), py::arg("path"), py::arg("lut") = py::none(),
           py::arg("compositing") = "standard", py::arg("max_pixels") = py::none(),
           py::arg("mode") = py::none(), py::kw_only(), py::arg("strict") = false,
           "Image(path, lut=None, compositing=\"standard\", max_pixels=None, mode=None, *, "
           "strict=False): caldric.open(path, lut, compositing, max_pixels, mode=mode, "
           "strict=strict) for a path.")
      .def_static("_from_descriptor", &openDescriptor)
      .def_property_readonly("filename", &pathOf,
                             "The path as given, as a str; for bytes \"<bytes>\", for a file "
                             "object its name.")
      .def_property_readonly("format", &ImageFile::format, "The format's name, e.g. \"gif\".")
      .def_property_readonly("width", &ImageFile::width, "Pixels per row; 0 without an image.")
      .def_property_readonly("height", &ImageFile::height, "Rows; 0 without an image.")
      .def_property_readonly(
          "channels", [](const ImageFile& image) { return image.channels(); },
          "The channels of its frames: 3 (RGB) or 4 (RGBA), as mode says; 0 without an image.")
      .def_property_readonly(
          "mode", [](const ImageFile& image) { return modeName(image.mode()); },
          "The mode it was opened with: None (the file's own channels), \"RGB\" or \"RGBA\".")
      .def_property_readonly("first_frame", &ImageFile::firstFrame, "Number of the first frame.")
      .def_property_readonly("last_frame", &ImageFile::lastFrame,
                             "Number of the last frame; 0 for a file with no image.")
      .def_property_readonly("n_frames", &ImageFile::frameCount,
                             "How many frames there are, as len(image).")
      .def_property_readonly(
          "index", [](const ImageFile& image) { return image.frame() - image.firstFrame(); },
          "The frame read last, counted from 0 (0 before any read).")
      .def_property_readonly(
          "frame",
          [](const ImageFile& image) {
            const char* message =
                "image.frame is the file's frame number and is going away: image.index counts "
                "from 0 as image[i] does";
            // Stack level 1 is the Python line that read the attribute, as C++ functions add no
            // Python frame. A negative result means a warning filter turned the warning into an
            // error, which is already set and must be thrown on; returning a value with an error
            // set would break the interpreter's rules.
            if (PyErr_WarnEx(PyExc_DeprecationWarning, message, 1) < 0)
              throw py::error_already_set();
            // The file's own number: where first_frame is 1, frame 3 here is index 2.
            return image.frame();
          },
          "Deprecated: the file's number of the frame read last; image.index counts from 0.")
      .def_property_readonly("metadata", &metadataOf, "The file's metadata items, as a dict.")
      .def_property_readonly(
          "loop", &loopOf, "The stored loop count: 0 forever, N, None without a looping extension.")
      .def_property_readonly("comments", &commentsOf, "The file's comments, in file order.")
      .def_property_readonly("icc_profile", &iccProfileOf,
                             "The embedded ICC profile's bytes, or None.")
      .def_property_readonly("durations", &durationsOf,
                             "Each frame's stored delay in milliseconds, first frame first.")
      .def_property_readonly("damage", &damageOf,
                             "Damage found so far: at open, and by decoding the frames read "
                             "since, each with the frame's \"index\" counted from 0 (None for "
                             "the file's own); empty for a sound file.")
      .def("frame_info", &frameInfoOf, py::arg("frame") = py::none(), py::kw_only(),
           py::arg("index") = py::none(),
           "frame_info(*, index): what the file says of frame index (counted from 0, negative "
           "from the end) besides its pixels, as a dict. frame_info(frame), by the file's "
           "number, is deprecated: frame_info(index=frame - image.first_frame).");
}

// Frames by number and by index.
void bindImageReads(ImageClass& image) {
  // Defaults become Python objects while these calls run, so the uint8 dtype makes NumPy load when
  // the module is imported. __len__ is frameCount: first 1 and last 12 give 12, while a file
  // without an image has first 1 and last 0 and gives 0. As no __bool__ is defined, such an image
  // is also false in a condition.
  image.def_property_readonly("closed", &ImageFile::closed, "Whether close() was called.")
      .def("__len__", &ImageFile::frameCount)
      .def(
          "read",
          [](ImageFile& image, const py::object& frame, const py::object& dtype,
             const py::object& threads, bool clamp, const py::object& out, bool premultiplied,
             const py::object& index, const py::object& mode) {
            // clamp, out and index travel beside the request because they belong to read() alone.
            // The request holds what read(), frames() and iter() share.
            return readFrame(image, frame, ReadRequest{dtype, threads, premultiplied, mode}, clamp,
                             out, index);
          },
          py::arg("frame") = py::none(), py::arg("dtype") = py::dtype::of<uint8_t>(),
          py::arg("threads") = py::none(), py::arg("clamp") = false, py::arg("out") = py::none(),
          py::arg("premultiplied") = false, py::kw_only(), py::arg("index") = py::none(),
          py::arg("mode") = py::none(), kReadDoc)
      .def(
          "frames",
          [](ImageFile& image, const py::object& index, const py::object& dtype,
             const py::object& threads, bool premultiplied, const py::object& mode) {
            // The same function serves image[index], so both treat integers, negative numbers and
            // slices alike.
            return framesAt(image, index, ReadRequest{dtype, threads, premultiplied, mode});
          },
          py::arg("index"), py::arg("dtype") = py::dtype::of<uint8_t>(),
          py::arg("threads") = py::none(), py::arg("premultiplied") = false,
          py::arg("mode") = py::none(), kFramesDoc)
      .def(
          "__getitem__",
          [](ImageFile& image, const py::object& index) {
            return framesAt(image, index, uint8Request());
          },
          "image[i]: frame i counted from 0 as uint8 in the image's mode; a slice stacks its "
          "frames.");
}

// Iteration, NumPy, closing, pickling and repr.
void bindImageProtocol(ImageClass& image) {
  // Methods that need the Python object itself, and not just the ImageFile, take self as
  // py::object. reduceImage, for one, asks it for its type, so that a subclass is unpickled as
  // that subclass. close gives up the GIL before it waits for the image's lock: a running read
  // holds that lock and may need the GIL to check for signals, so waiting with the GIL held could
  // block both for good.
  image
      .def(
          "iter",
          [](const py::object& self, const py::object& dtype, const py::object& threads,
             bool premultiplied, const py::object& mode) {
            return iterate(self, ReadRequest{dtype, threads, premultiplied, mode});
          },
          py::arg("dtype") = py::dtype::of<uint8_t>(), py::arg("threads") = py::none(),
          py::arg("premultiplied") = false, py::arg("mode") = py::none(), kIterDoc)
      .def(
          "__iter__", [](const py::object& self) { return iterate(self, uint8Request()); },
          "Every frame, first to last, as uint8 arrays in the image's mode; iter(dtype=...) for "
          "another dtype.")
      .def("__array__", &arrayOf, py::arg("dtype") = py::none(), py::arg("copy") = py::none(),
           kArrayDoc)
      .def("close", &ImageFile::close, py::call_guard<py::gil_scoped_release>(),
           "Lets go of the file; attributes stay readable.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__",
           [](ImageFile& image, py::args) {
             // The release sits inside the body and not in a call_guard, as close has it, because
             // py::args is a Python object. Locals are destroyed before parameters, so the GIL is
             // held again when the arguments are dropped.
             py::gil_scoped_release unlocked;
             // Nothing is returned, so Python sees None and an exception raised inside the with
             // block carries on.
             image.close();
           })
      .def("__reduce__", &reduceImage)
      .def("_opened_as", &openedAs)
      .def("__repr__", &reprOf);
  ;
}

// Binds the underscored helpers that the Python package calls. _render has no defaults, so its
// caller must give every argument. A descriptor of 0 or more is handed over, and render() closes
// it even when another argument is refused; a negative one means there is none.
void bindRender(py::module_& m) {
  // True for regular files and block devices, false for pipes, sockets and a descriptor that fstat
  // refuses.
  m.def("_is_regular_file", &isRegularFile);
  m.def("_damage_message", &damageMessage);
  m.def("_damage_lines", &damageLines);

  // Behind caldric.render(), which turns each source into a path or a descriptor.
  m.def("_render", &render, py::arg("path"), py::arg("pattern"), py::arg("frames"), py::arg("lut"),
        py::arg("threads"), py::arg("full_float"), py::arg("force"), py::arg("make_folders"),
        py::arg("compositing"), py::arg("max_pixels"), py::arg("descriptor"));

  // The limit is checked before the loop over paths, so a bad max_pixels is refused even for an
  // empty batch. The comparison itself runs without the GIL, and a failure there is reported under
  // the name of the first path.
  m.def("_check_outputs", &checkOutputs, py::arg("paths"), py::arg("pattern"),
        py::arg("frames") = py::none(), py::arg("lut") = py::none(),
        py::arg("max_pixels") = py::none(),
        "Raises ValueError when two of paths are the same file or would write the same file, "
        "and for max_pixels as render() does.");
  m.def("_fill_input_names", &fillInputNames, py::arg("pattern"), py::arg("path"),
        "The pattern with {stem}, {name} and {parent} filled in for path, literally.");
}

}  // namespace

// The name must match the extension's file name, since Python looks for an init function made from
// it. An exception thrown in this body makes the import fail.
PYBIND11_MODULE(_caldric, m) {
  m.def("_plugin_warnings", &pluginWarnings);
  // A copy of the value: assigning to the attribute in Python does not change the library's limit.
  m.attr("DEFAULT_MAX_INPUT_BYTES") = Caldric::Render::kDefaultMaxInputBytes;
  // The docstrings carry their own signatures, written as a Python user reads them.
  py::options options;
  // Applies to functions bound from here until options is destroyed at the end of the body, so it
  // has to precede the bind calls. Without it pybind11 would put a generated signature above each
  // handwritten one.
  options.disable_function_signatures();
  m.doc() = "GIF frames through the Caldric plug-ins, as NumPy arrays.";

  // Comes before the classes so that the exception types and the translator are in place for
  // whatever is bound after them.
  bindExceptions(m);
  defineDamageEntry(m);
  rememberMainThread();

  // Registered so that C++ can return a FrameIterator to Python. No constructor is bound, so
  // Python code cannot make one itself. __iter__ returns the same object, as Python's iterator
  // protocol asks, so a loop resumed on it goes on where it stopped.
  py::class_<FrameIterator>(m, "_FrameIterator")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &nextFrame);

  // The three calls below add to this one class object. Their names do not overlap, so their order
  // among themselves does not matter.
  ImageClass image(m, "Image", kImageDoc);
  bindImageFacts(image);
  bindImageReads(image);
  bindImageProtocol(image);
  bindRender(m);
}
