// Fact builders: the image's metadata, loop count, comments, profile,
// durations, frame facts and damage as Python values, each made from the
// render library's FileFacts and its projections (frameFields(),
// damageEntries()), so that they say what caldric info --json says.

#include "Facts.h"

#include <pybind11/eval.h>

#include <string>

#include "Arguments.h"
#include "Failures.h"

namespace caldric::python {

using Caldric::Image::FrameDamage;
using Caldric::Image::FrameInfo;

py::dict metadataOf(const ImageFile& image) {
  py::dict items;
  for (const auto& [key, value] : image.metadata())
    items[pathText(key)] = pathText(value);  // bytes that are not UTF-8 survive as escapes
  return items;
}

namespace {

// The image's lock is never taken with the GIL held: a read holding it may
// be waiting for the GIL to check for signals.
Caldric::Render::FileFacts factsOf(ImageFile& image) {
  py::gil_scoped_release unlocked;
  return image.facts();
}

// The Python value of a frame field: None, a bool or an int.
py::object fieldValue(const Caldric::Render::FrameField& field) {
  if (!field.value) return py::none();
  if (field.flag) return py::bool_(*field.value != 0);
  return py::int_(*field.value);
}

template <typename T>
py::object intOrNone(const std::optional<T>& value) {
  return value ? py::object(py::int_(*value)) : py::object(py::none());
}

}  // namespace

py::object loopOf(ImageFile& image) { return intOrNone(factsOf(image).loop); }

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

namespace {

// The 0-based place in facts.frames of the frame asked for.
size_t factsIndex(ImageFile& image, const py::object& frame, const py::object& index) {
  if (!frame.is_none() && !index.is_none())
    throw py::type_error("frame_info() takes index or frame, not both");
  if (frame.is_none() && index.is_none())
    throw py::type_error("frame_info() needs index, the frame counted from 0");
  if (!index.is_none()) return size_t(frameAtIndex(image, index, false) - image.firstFrame());
  warnFrameNumber(image, "frame_info");
  return size_t(frameToRead(image, frame, false) - image.firstFrame());
}

}  // namespace

py::dict frameInfoOf(ImageFile& image, const py::object& frame, const py::object& index) {
  const size_t at = factsIndex(image, frame, index);
  const auto facts = factsOf(image);
  if (at >= facts.frames.size()) throw py::index_error("frame_info: no such frame");
  const FrameInfo& info = facts.frames[at];
  py::dict d;
  for (const Caldric::Render::FrameField& field : Caldric::Render::frameFields(info))
    d[field.name] = fieldValue(field);
  d["damage"] = info.damage == FrameDamage::none ? py::object(py::none())
                                                 : py::object(py::str(damageName(info.damage)));
  d["damage_offset"] =
      info.damageOffset < 0 ? py::object(py::none()) : py::object(py::int_(info.damageOffset));
  return d;
}

namespace {

// A damage entry: a dict whose missing "frame" says where it went.
py::dict damageEntry() {
  return py::module_::import("caldric._caldric").attr("_DamageEntry")().cast<py::dict>();
}

}  // namespace

void defineDamageEntry(py::module_& m) {
  py::exec(R"py(
class _DamageEntry(dict):
    """A damage entry; its frame is "index", counted from 0."""

    __slots__ = ()

    def __missing__(self, key):
        if key == "frame":
            raise KeyError("'frame': a damage entry names its frame by 'index', counted from 0 "
                           "('index' + first_frame is the file's number)")
        raise KeyError(key)
)py",
           m.attr("__dict__"));
  m.attr("_DamageEntry").attr("__module__") = "caldric._caldric";
}

py::list damageOf(ImageFile& image) {
  py::list damage;
  for (const Caldric::Render::DamageEntry& entry :
       Caldric::Render::damageEntries(factsOf(image), image.firstFrame())) {
    py::dict d = damageEntry();
    // Counted from 0 as image[i] counts; None for the file's own.
    d["index"] = entry.image ? py::object(py::int_(*entry.image - image.firstFrame()))
                             : py::object(py::none());
    d["kind"] = entry.kind;
    d["offset"] = intOrNone(entry.offset);
    if (entry.bytes) d["bytes"] = *entry.bytes;
    damage.append(d);
  }
  return damage;
}

std::string reprOf(ImageFile& image) {
  const std::string name = py::repr(pathText(image.path())).cast<std::string>();
  std::string text = "<caldric.Image " + name + " " + image.format();
  if (image.hasImage())
    text += " " + std::to_string(image.width()) + "x" + std::to_string(image.height()) + " " +
            std::to_string(image.channels()) + " channels";
  else
    text += " no image";
  text += " frames " + std::to_string(image.firstFrame()) + "-" + std::to_string(image.lastFrame());
  return text + (image.closed() ? " closed>" : ">");
}

}  // namespace caldric::python
