/*
 * Opens an input through Read, refuses one without a picture to show, and hands out its facts and
 * pixel rows. Opening and preparing a frame both run inside reportingMemory(), so a failed
 * allocation there is reported with the file's name. HeldInput and InputGuard need only the Input:
 * one closes a descriptor nobody took, the other compares output names with the input's device and
 * inode.
 */
#include "Picture.h"

#include <Caldric/Render/Error.h>
#include <Caldric/Render/FileFacts.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

namespace Caldric::Render {

using namespace Caldric::Image;

namespace {

std::unique_ptr<Read> openRead(const Input& input, const ReadOptions& options) {
  std::unique_ptr<Read> read;
  reportingMemory(input.name, [&] {
    read = input.descriptor >= 0 ? std::make_unique<Read>(input.descriptor, input.name, options)
                                 : std::make_unique<Read>(input.name, options);
  });
  return read;
}

}  // namespace

Picture::Picture(const Input& input, const ReadOptions& options)
    : file_(input.name), read_(openRead(input, options)) {
  // read_ is already built here, so a throw from these checks still destroys the Read.
  if (!read_->hasImage()) throw FileError(file_, "holds no image");
  if (width() <= 0 || height() <= 0)
    throw FileError(file_, "the picture is " + std::to_string(width()) + " x " +
                               std::to_string(height()) + " pixels: nothing to show");
}

InputFacts Picture::facts() const {
  InputFacts facts{read_->format(),     width(),           height(), channels(),
                   read_->firstFrame(), read_->lastFrame()};
  facts.suggestions = suggestions();
  return facts;
}

ChannelSet Picture::channelSet() const { return alpha() ? ChannelSet::rgba() : ChannelSet::rgb(); }

Suggestions Picture::suggestions() const { return suggestionsIn(read_->metaData()); }

FrameList Picture::allFrames() const {
  return FrameList::range(read_->firstFrame(), read_->lastFrame());
}

void Picture::prepareFrame(int frame) {
  reportingMemory(file_, [&] { read_->prepareFrame(frame); });
}

void Picture::fillRow(int top, Row& row) const {
  // Read counts rows from the bottom: in a picture 480 high, top 0 asks for row 479 and top 479
  // for row 0.
  read_->fillRow(height() - 1 - top, channelSet(), row);
}

void Picture::fillRowBytes(int top, Row& row, uint8_t* pixels) const {
  row.holdBytes(pixels);
  try {
    fillRow(top, row);
  } catch (...) {
    // Without this, a row used again after a failure would still point at the caller's pixels.
    row.holdBytes(nullptr);
    throw;
  }
  row.holdBytes(nullptr);
}

HeldInput::~HeldInput() {
  if (!taken_ && input_.descriptor >= 0) close(input_.descriptor);
}

Input HeldInput::take() {
  taken_ = true;
  return input_;
}

InputGuard::InputGuard(const Input& input) : input_(input.name) {
  struct stat info;
  const int found =
      input.descriptor >= 0 ? fstat(input.descriptor, &info) : stat(input.name.c_str(), &info);
  // known_ stays false, and check() then returns without comparing.
  if (found != 0) return;
  known_ = true;
  device_ = info.st_dev;
  inode_ = info.st_ino;
}

void InputGuard::check(const std::string& output) const {
  struct stat info;
  // lstat: a symbolic link named as the output is replaced, not what it points to.
  if (!known_ || lstat(output.c_str(), &info) != 0) return;
  // Inode numbers repeat across devices, so both must match; a hard link to the input matches too.
  if (info.st_dev == device_ && info.st_ino == inode_)
    throw UsageError(output, "is the input file " + input_ + ": writing it would destroy it");
}

void reportingMemory(const std::string& file, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    // Other exceptions pass through unchanged.
    throw MemoryError(file, Caldric::Image::kNoMemoryToRead);
  }
}

}  // namespace Caldric::Render
