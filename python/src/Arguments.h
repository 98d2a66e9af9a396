#pragma once

// Argument conversion: the module's arguments in Python terms turned into the
// host's and the render library's, or the exception a Python user expects,
// worded with the keyword argument at fault.

#include <Caldric/Image/Read.h>
#include <Caldric/Render/FrameList.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "ImageFile.h"

namespace caldric::python {

namespace py = pybind11;

// A path as the file system spells it: str, bytes or os.PathLike; ValueError
// for one holding a NUL.
std::string fileSystemPath(const py::object& path);
// A path, a comment or a metadata value as a str, every byte of it: bytes
// that are not UTF-8 survive as surrogate escapes (os.fsencode() gives them
// back), and a NUL is a character like any other.
py::str pathText(const std::string& path);

// lut=: None, "srgb" or "linear".
std::optional<std::string> lutName(std::optional<Caldric::Image::Lut> lut);
std::optional<Caldric::Image::Lut> lutNamed(const std::optional<std::string>& name);

// dtype=: numpy.uint8 or numpy.float32, else TypeError.
SampleType sampleTypeOf(const py::object& dtype);
py::dtype dtypeOf(SampleType type);

// mode=: None (the file's own channels), "RGB" or "RGBA"; TypeError for what
// is no str, ValueError for another name.
Mode modeOf(const py::object& mode);
// A read's mode=: None for the image's own (open's mode=), else as modeOf().
Mode modeFor(const ImageFile& image, const py::object& mode);
// The mode= value a mode was made from: None, "RGB" or "RGBA".
py::object modeName(Mode mode);

// threads=: None for the default, else an int from 1 to 1024: TypeError for
// another type (a bool too), ValueError naming threads outside that range.
int threadCount(const py::object& threads);
// Threads for reading a frame of an image: as asked, or by default as many
// as are worth waking for its size, at most the default count.
int readThreads(const ImageFile& image, const py::object& threads);

// A name argument (lut=, compositing=): None, or a str; TypeError naming the
// argument otherwise.
std::optional<std::string> nameArgument(const py::object& value, const char* argument);

// At most a short, escaped prefix of what a caller passed, for a message:
// repr() of its first characters, "..." when there were more.
std::string shortRepr(const py::handle& value);

// An int argument as Python's own calls take one: anything with __index__
// but a bool, else TypeError "<what>, not <its type>". overflow is set as
// PyLong_AsLongLongAndOverflow sets it.
long long intArgument(const py::handle& value, const std::string& what, int& overflow);

// max_pixels= as the host takes it: None leaves the limit to
// CALDRIC_MAX_PIXELS (else the default), 0 is no limit.
int64_t maxPixelsOf(const py::object& maxPixels);

// The reader's options as open(), render() and the batches take them.
// lut and compositing: None or a str, else TypeError naming the argument.
Caldric::Image::ReadOptions readOptions(const py::object& lut, const py::object& compositing,
                                        const py::object& maxPixels);
// The compositing= value options were made from, None when none was given.
std::optional<std::string> compositingOf(const Caldric::Image::ReadOptions& options);

// The frame number asked for, checked against the file's range: IndexError
// outside it, or the nearest frame with a warning when clamping is asked for.
int frameToRead(ImageFile& image, const py::object& frame, bool clamp);
// The frame number of a frame index, counted from 0 as image[i] counts
// (negative from the end): IndexError outside the frames, or the nearest
// frame with a warning when clamping is asked for.
int frameAtIndex(ImageFile& image, const py::object& index, bool clamp);

// A frame asked for by the file's own number where an index is meant: warns
// (DeprecationWarning) that `call(frame)` becomes `call(index=frame -
// first_frame)`.
void warnFrameNumber(const ImageFile& image, const std::string& call);

// frames=: None (every frame), a frame list string or an iterable of ints;
// ValueError naming file for a bad one.
std::optional<Caldric::Render::FrameList> frameList(const std::string& file,
                                                    const py::object& frames);

}  // namespace caldric::python
