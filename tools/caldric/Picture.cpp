/*
 * Opens an input through the host's reader and refuses one with no pixels to show, so later code
 * can count on a width and height of at least 1. A frame is prepared first, then its rows are
 * fetched one at a time, with row 0 at the top for the caller. Running out of memory while opening
 * or preparing becomes a FileError that names the input.
 */
#include "Picture.h"

#include <new>

#include "Failure.h"
#include "StandardStreams.h"

namespace caldric {

using namespace Caldric::Image;

namespace {

ReadOptions optionsFor(std::optional<Lut> lut) {
  ReadOptions options;
  options.lut = lut;
  return options;
}

std::unique_ptr<Read> openRead(const std::string& file, std::optional<Lut> lut) {
  std::unique_ptr<Read> read;
  reportingMemory(inputName(file), [&] { read = openInput(file, optionsFor(lut)); });
  return read;
}

}  // namespace

Picture::Picture(const std::string& file, std::optional<Lut> lut)
    : file_(inputName(file)), read_(openRead(file, lut)) {
  if (!read_->hasImage()) throw FileError(file_, "holds no image");
  if (width() <= 0 || height() <= 0)
    throw FileError(file_, "the picture is " + std::to_string(width()) + " x " +
                               std::to_string(height()) + " pixels: nothing to show");
}

ChannelSet Picture::channelSet() const { return alpha() ? ChannelSet::rgba() : ChannelSet::rgb(); }

FrameList Picture::allFrames() const {
  return FrameList::range(read_->firstFrame(), read_->lastFrame());
}

void Picture::prepareFrame(int frame) {
  reportingMemory(file_, [&] { read_->prepareFrame(frame); });
}

// The reader numbers rows from the bottom, so the row is mirrored: in a picture 4 high, top 0 asks
// for row 3 and top 3 for row 0.
void Picture::fillRow(int top, Row& row) const {
  read_->fillRow(height() - 1 - top, channelSet(), row);
}

std::unique_ptr<Read> openInput(const std::string& file, const ReadOptions& options) {
  if (file != "-") return std::make_unique<Read>(file, options);
  return std::make_unique<Read>(spoolStandardInput(), kStandardInputName, options);
}

std::string inputName(const std::string& file) { return file == "-" ? kStandardInputName : file; }

void reportingMemory(const std::string& file, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    throw FileError(file, "not enough memory to read it");
  }
}

}  // namespace caldric
