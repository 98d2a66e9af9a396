#pragma once

#include <Caldric/Image/Read.h>
#include <Caldric/Render/FrameList.h>
#include <Caldric/Render/Render.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Caldric::Render {

// An input opened for a render or a sheet: the host's Read, checked to hold a
// picture of at least one pixel.
class Picture {
 public:
  // Throws FileError for a file that cannot be read, holds no image or holds
  // a picture 0 pixels wide or high.
  Picture(const Input& input, const Caldric::Image::ReadOptions& options);

  const std::string& file() const { return file_; }
  InputFacts facts() const;
  int width() const { return read_->width(); }
  int height() const { return read_->height(); }
  bool alpha() const { return read_->channels() >= 4; }
  int channels() const { return alpha() ? 4 : 3; }
  Caldric::Image::ChannelSet channelSet() const;

  // The reader's suggested hint values (suggestionsIn()), by hint name.
  Suggestions suggestions() const;
  // The table the frames are read through.
  Caldric::Image::Lut lut() const { return read_->lut().kind(); }
  const Caldric::Image::MetaData::Bundle& metaData() { return read_->metaData(); }

  // firstFrame..lastFrame as the reader published them.
  FrameList allFrames() const;

  // What the file says of its frames besides pixels.
  Caldric::Image::Read& read() { return *read_; }
  int firstFrame() const { return read_->firstFrame(); }

  // Prepares a frame, turning the reader's failures into FileError.
  void prepareFrame(int frame);

  // Fills picture row `top` (counted from the top, as files store them) into row.
  void fillRow(int top, Caldric::Image::Row& row) const;
  // fillRow, the reader's bytes delivered straight into pixels (room for a
  // row of channels() bytes a pixel): no table either way. The row holds
  // floats again after, whether or not the fill failed.
  void fillRowBytes(int top, Caldric::Image::Row& row, uint8_t* pixels) const;

 private:
  std::string file_;
  std::unique_ptr<Caldric::Image::Read> read_;
};

// Holds a job's input until a Picture takes it: a job that ends before it
// opened the input closes the descriptor it was given all the same.
class HeldInput {
 public:
  explicit HeldInput(const Input& input) : input_(input) {}
  ~HeldInput();
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;

  const Input& input() const { return input_; }
  // The input, now the caller's to close.
  Input take();

 private:
  Input input_;
  bool taken_ = false;
};

// Refuses with UsageError an output that is the input file itself (the same
// device and inode, whatever the names), before anything is written.
class InputGuard {
 public:
  explicit InputGuard(const Input& input);
  void check(const std::string& output) const;

 private:
  std::string input_;
  bool known_ = false;
  unsigned long device_ = 0, inode_ = 0;
};

// Runs body, turning a failure to get memory into MemoryError naming the file.
void reportingMemory(const std::string& file, const std::function<void()>& body);

}  // namespace Caldric::Render
