// Opening images: by path or by a descriptor the image takes over, and
// pickling one as what opened it.

#include "Opening.h"

#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "Arguments.h"
#include "Damage.h"

namespace caldric::python {

namespace {

// A freshly opened image, once its damage is told: under strict it is let go
// of before DamagedError is raised.
std::unique_ptr<ImageFile> toldOfDamage(std::unique_ptr<ImageFile> image, bool strict) {
  image->strict = strict;
  tellDamage(*image);
  return image;
}

}  // namespace

std::unique_ptr<ImageFile> openImage(const py::object& path, const py::object& lut,
                                     const py::object& compositing, const py::object& maxPixels,
                                     const py::object& mode, bool strict) {
  const std::string file = fileSystemPath(path);
  const Caldric::Image::ReadOptions options = readOptions(lut, compositing, maxPixels);
  const Mode channels = modeOf(mode);
  std::unique_ptr<ImageFile> image;
  {
    py::gil_scoped_release unlocked;
    image = std::make_unique<ImageFile>(file, options, channels);
  }
  return toldOfDamage(std::move(image), strict);
}

// caldric.open() with a descriptor of its own (a dup of a file object's, or a
// memory file), which the image takes over.
std::unique_ptr<ImageFile> openDescriptor(int fd, const py::object& name, const py::object& lut,
                                          const py::object& compositing,
                                          const py::object& maxPixels, const py::object& mode,
                                          bool strict) {
  std::string text;
  Caldric::Image::ReadOptions options;
  Mode channels = Mode::own;
  try {
    text = fileSystemPath(name);
    options = readOptions(lut, compositing, maxPixels);
    channels = modeOf(mode);
  } catch (...) {
    ::close(fd);  // it was handed over
    throw;
  }
  std::unique_ptr<ImageFile> image;
  {
    py::gil_scoped_release unlocked;
    image = std::make_unique<ImageFile>(fd, text, options, channels);
  }
  return toldOfDamage(std::move(image), strict);
}

// Whether a file object's descriptor can be read from its start, as a path
// would be; anything else (a pipe, a socket) is copied into memory.
bool isRegularFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
}

py::str pathOf(const ImageFile& image) { return pathText(image.path()); }

py::tuple openedAs(const ImageFile& image) {
  const Caldric::Image::ReadOptions& asked = image.optionsAsked();
  const int64_t limit = image.maxPixels();
  return py::make_tuple(image.openedByPath(), pathOf(image), lutName(asked.lut),
                        compositingOf(asked),
                        limit == std::numeric_limits<int64_t>::max() ? 0 : limit);
}

// Pickled as what opened it: the path, the table, the hint, the pixel limit
// (from the environment too, which the process that unpickles it need not
// share) and the mode, opened again where it is unpickled. A file read from
// memory or a file object has no such path.
py::tuple reduceImage(const py::object& self) {
  const ImageFile& image = self.cast<const ImageFile&>();
  if (!image.openedByPath())
    throw py::type_error(image.path() +
                         ": an image opened from bytes or a file object cannot "
                         "be pickled (it is not a path to open again); pickle its path instead");
  const py::tuple opened = openedAs(image);
  return py::make_tuple(self.get_type(), py::make_tuple(opened[1], opened[2], opened[3], opened[4],
                                                        modeName(image.mode())));
}

}  // namespace caldric::python
