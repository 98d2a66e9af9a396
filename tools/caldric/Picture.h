#pragma once

#include <Caldric/Image/Read.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "FrameList.h"

namespace caldric {

// LUT::to_byte for one channel's table, fast for the values the table holds:
// the float's sign, exponent and top seven mantissa bits (values 0 to 1 give
// keys 0 to 0x3f80) point at the first entry with those bits, and at most
// three entries share them. Any other value goes to LUT::to_byte.
class ByteInverse {
 public:
  ByteInverse(const Caldric::Image::LUT& lut, Caldric::Image::Channel z);

  uint8_t operator()(float value) const {
    const uint32_t key = keyOf(value);
    if (key < kKeys) {
      const int b = first_[key];
      if (table_[b] == value) return uint8_t(b);
      for (int next = b + 1; next < 256 && next <= b + 2; ++next)
        if (table_[next] == value) return uint8_t(next);
    }
    return lut_.to_byte(z_, value);
  }

  // count values in, their bytes out at `stride` bytes apart.
  void convert(const float* in, int count, uint8_t* out, int stride) const {
    for (int x = 0; x < count; ++x, out += stride) *out = (*this)(in[x]);
  }

 private:
  static constexpr uint32_t kKeys = 0x3f81;
  static uint32_t keyOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits >> 16;
  }

  const Caldric::Image::LUT& lut_;
  Caldric::Image::Channel z_;
  const float* table_;
  uint8_t first_[kKeys];
};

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
    return bytesOf(z)(value);
  }
  const ByteInverse& bytesOf(Caldric::Image::Channel z) const {
    return z == Caldric::Image::Chan_Alpha ? alphaBytes_ : colourBytes_;
  }

 private:
  std::string file_;
  std::unique_ptr<Caldric::Image::Read> read_;
  ByteInverse colourBytes_;
  ByteInverse alphaBytes_;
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
