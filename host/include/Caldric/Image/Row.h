#pragma once

#include <cstdint>
#include <memory>

#include "Caldric/Image/Channel.h"
#include "Caldric/Image/Export.h"

namespace Caldric {
namespace Image {

// The host's buffer for one output row: one float array per channel of the set
// it was made for, each `width` floats long, indexed by x.
//
// A row may instead hold bytes, for a consumer that wants the file's 8-bit
// samples as they are (PNG, uint8 arrays): Read::fillRow then leaves them
// interleaved in the consumer's buffer, and what the reader delivers through
// from_byte is copied there with no table on the way. Readers see no
// difference: they write through writable() and from_byte as always.
class CALDRIC_IMAGE_API Row {
 public:
  Row(int width, ChannelSet channels);
  ~Row();
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  int width() const { return width_; }
  ChannelSet channels() const { return channels_; }

  // The writable array of channel z. Throws Caldric::Image::Error for a channel
  // the row was not made for.
  float* writable(Channel z);
  const float* operator[](Channel z) const;

  // Makes the row hold bytes: Read::fillRow leaves the sample of the k-th
  // channel of channels() (counting up from the lowest) at column x in
  // pixels[x * channels().size() + k], for the columns it fills, and the
  // float arrays hold nothing meant for the caller. pixels must have room
  // for width() pixels. nullptr makes the row hold floats again.
  void holdBytes(uint8_t* pixels) { bytes_ = pixels; }
  uint8_t* bytes() const { return bytes_; }

 private:
  friend class Read;
  friend class Reader;

  // Where channel z's floats for the span being filled start delivering into
  // the bytes: the run of columns from_byte has written so far, [begin, end),
  // or broken when it wrote anything but one run rising from the span's start.
  struct Delivery {
    int begin = 0;
    int end = 0;
    bool broken = false;
  };

  int width_;
  ChannelSet channels_;
  std::unique_ptr<float[]> data_;  // one block, channel members in ascending order
  float* planes_[Chan_Last + 1] = {};
  uint8_t* bytes_ = nullptr;
  Delivery delivered_[Chan_Last + 1];
  int slot_[Chan_Last + 1] = {};  // channel z's place among the row's channels
};

}  // namespace Image
}  // namespace Caldric
