#pragma once

#include <Caldric/Image/Read.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "FrameList.h"

namespace caldric {

// An input opened for render or sheet: the host's Read, checked to hold a
// picture of at least one pixel.
class Picture {
 public:
  // Throws FileError for a file that cannot be read, holds no image or holds
  // a picture 0 pixels wide or high.
  Picture(const std::string& file, std::optional<Caldric::Image::Lut> lut);

  Caldric::Image::Read& read() { return *read_; }
  const std::string& file() const { return file_; }
  int width() const { return read_->width(); }
  int height() const { return read_->height(); }
  bool alpha() const { return read_->channels() >= 4; }
  int channels() const { return alpha() ? 4 : 3; }
  Caldric::Image::ChannelSet channelSet() const;

  // firstFrame..lastFrame as the reader published them.
  FrameList allFrames() const;

  // Prepares a frame, turning the reader's failures into FileError.
  void prepareFrame(int frame);

  // Fills picture row `top` (counted from the top, as files store them) into row.
  void fillRow(int top, Caldric::Image::Row& row) const;

  // The bytes behind a delivered value: the exact inverse of the table the
  // reader converted through, so the file's palette bytes come back unchanged.
  uint8_t toByte(Caldric::Image::Channel z, float value) const {
    return read_->lut().to_byte(z, value);
  }
  // The same for count values, written at `stride` bytes apart.
  void toBytes(Caldric::Image::Channel z, const float* in, int count, uint8_t* out,
               int stride) const {
    read_->lut().to_bytes(z, out, stride, in, count);
  }

 private:
  std::string file_;
  std::unique_ptr<Caldric::Image::Read> read_;
};

// Opens an input for reading: "-" is standard input, read to its end first
// and named <stdin> in messages. Throws the host library's Error.
std::unique_ptr<Caldric::Image::Read> openInput(const std::string& file,
                                                const Caldric::Image::ReadOptions& options = {});

// The name messages give an input: <stdin> for "-".
std::string inputName(const std::string& file);

// Runs body, turning a failure to get memory into FileError naming the file.
void reportingMemory(const std::string& file, const std::function<void()>& body);

}  // namespace caldric
