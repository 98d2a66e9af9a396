#pragma once

// The host library (Caldric::Image), the bottom of the house: it loads the
// reader plug-ins and opens files through them. It knows no reader and
// nothing built on it. Readers see only its public headers; the render
// library stands on it, and caldric and the Python module on both.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Caldric/Image/Error.h"
#include "Caldric/Image/Export.h"
#include "Caldric/Image/LUT.h"
#include "Caldric/Image/Reader.h"

namespace Caldric {
namespace Image {

// The reader could not get the memory it needs (the reader raised the
// standard allocation failure).
class CALDRIC_IMAGE_API AllocationError : public Error {
 public:
  explicit AllocationError(const std::string& what) : Error(what, ErrorKind::memory) {}

 protected:
  AllocationError(const std::string& what, ErrorKind kind) : Error(what, kind) {}
};

// No registered format accepts the file.
class CALDRIC_IMAGE_API FormatError : public Error {
 public:
  explicit FormatError(const std::string& what) : Error(what, ErrorKind::format) {}
};

// The reader refused the picture's size (it threw PictureTooLarge): no
// amount of memory would do.
class CALDRIC_IMAGE_API PictureTooLargeError : public AllocationError {
 public:
  explicit PictureTooLargeError(const std::string& what)
      : AllocationError(what, ErrorKind::tooLarge) {}
};

// The pixel limit when neither the caller nor CALDRIC_MAX_PIXELS sets one:
// 178956970 pixels (about 13377 x 13377, 0.7 GB as 8-bit RGBA), where Pillow
// refuses a picture as a decompression bomb. Pictures people open are far
// smaller; a file of a few bytes can declare 65535 x 65535.
constexpr int64_t kDefaultMaxPixels = 178956970;
// ReadOptions::maxPixels when the caller leaves it to the environment.
constexpr int64_t kMaxPixelsFromEnvironment = -1;

// The caller asked for something no reader offers: a hint no registered
// format declares, or a value the format's hint does not take.
// what() names no file: the hint concerns every file.
class CALDRIC_IMAGE_API UsageError : public Error {
 public:
  explicit UsageError(const std::string& what) : Error(what, ErrorKind::usage) {}
};

struct ReadOptions {
  // Table from_byte converts through. Unset: the reader's colour space, or
  // sRGB when the reader cannot tell.
  std::optional<Lut> lut;
  // Most pixels (width x height) the reader may allocate for; a larger
  // picture is refused as PictureTooLargeError before its memory is taken.
  // 0: no limit but the reader's own. kMaxPixelsFromEnvironment: the
  // CALDRIC_MAX_PIXELS environment variable (a count of pixels, 0 for no
  // limit) when it is set, else kDefaultMaxPixels.
  int64_t maxPixels = kMaxPixelsFromEnvironment;
  // Open-time hints by name (Names.h), e.g. the compositing model. Each name must
  // be one that some registered format declares (Reader::Description::hints),
  // and the value one it takes, or the Read refuses to open with UsageError.
  // A format that does not declare a hint ignores it.
  std::map<std::string, std::string> hints{};
};

// One open file and its reader, driven as a compositing host drives it: pick a
// frame, prepare it, then fill rows. Construction loads the plug-ins if that
// has not happened yet, asks each registered format to test the file's first
// bytes and builds a reader with the first that accepts.
//
// prepareFrame() and setFrame() must run alone; fillRow() may run from several
// threads at once between two prepareFrame() calls. Both pass on the reader's
// std::bad_alloc as it is.
class CALDRIC_IMAGE_API Read {
 public:
  // Throws UsageError when options name a hint no format declares or a value
  // it does not take, Error ("<file>: <what went wrong>") when the file cannot be opened,
  // FormatError when no format accepts it, AllocationError when the reader
  // runs out of memory, PictureTooLargeError when it refuses the picture's
  // size (past options.maxPixels or its own limit), Error when
  // CALDRIC_MAX_PIXELS is needed and is not a count of pixels. A file that is not a regular file or
  // a block device (a FIFO, a socket, a terminal) is refused without waiting for it.
  explicit Read(const std::string& filename, const ReadOptions& options = {});
  // Reads an open descriptor, which it takes over (and closes even when it
  // throws); name stands for the file in messages. The descriptor must allow
  // reading from offset 0 and seeking, as a regular file does.
  Read(int fd, const std::string& name, const ReadOptions& options = {});
  ~Read();
  Read(const Read&) = delete;
  Read& operator=(const Read&) = delete;

  const std::string& filename() const { return filename_; }
  const std::string& format() const { return format_; }
  const std::string& module() const { return module_; }
  const LUT& lut() const { return *lut_; }
  // The pixel limit the reader was given: the largest int64_t for none.
  int64_t maxPixels() const { return maxPixels_; }

  // Whether the reader declared a picture. Without one, width(), height() and
  // channels() are 0 and there is nothing to fill.
  bool hasImage() const { return reader_->hasInfo(); }
  int width() const { return reader_->width(); }
  int height() const { return reader_->height(); }
  int channels() const { return reader_->channelCount(); }
  int firstFrame() const { return reader_->firstFrame; }
  int lastFrame() const { return reader_->lastFrame; }
  const MetaData::Bundle& metaData() { return reader_->metaDataBundle(); }
  // What the file says of frame `frame` (counted from 1) besides its pixels;
  // empty when the reader tells nothing of frames. Damage the decoder finds
  // (a corrupt code) shows once the frame has been prepared. Throws Error for
  // a frame outside firstFrame()..lastFrame().
  std::optional<FrameInfo> frameInfo(int frame) const;

  // The frame asked for next, counted from 1; passed to the reader as is.
  void setFrame(int frame) { frame_ = frame; }
  int frame() const { return frame_; }
  // setFrame(frame), then prepareFrame().
  void prepareFrame(int frame);
  void prepareFrame();

  // Fills columns x..r-1 of host row y (counted from the bottom) into row:
  // its floats, or its bytes when it holds bytes (Row::holdBytes), which are
  // then the reader's 8-bit samples exactly (for a reader that delivers
  // floats of its own, the table's inverse of them).
  // Throws Error when the span lies outside the picture or the row is too narrow.
  void fillRow(int y, int x, int r, const ChannelSet& channels, Row& row) const;
  // The whole of host row y.
  void fillRow(int y, const ChannelSet& channels, Row& row) const {
    fillRow(y, 0, width(), channels, row);
  }

  // The value given for an open-time hint, or null; what Reader::hint() reads.
  const char* hint(const std::string& name) const;

  // The reader itself, for hosts that call the interface directly.
  Reader& reader() { return *reader_; }

 private:
  void open(int fd, const ReadOptions& options);
  void fillBytes(int y, int x, int r, const ChannelSet& channels, Row& row) const;

  std::string filename_;
  std::string format_;
  std::string module_;
  const LUT* lut_ = nullptr;
  int64_t maxPixels_ = kDefaultMaxPixels;
  int frame_ = 1;
  std::map<std::string, std::string> hints_;
  std::unique_ptr<Reader> reader_;
};

}  // namespace Image
}  // namespace Caldric
