#pragma once

#include <memory>

#include "Caldric/Image/Channel.h"
#include "Caldric/Image/Export.h"

namespace Caldric {
namespace Image {

// The host's buffer for one output row: one float array per channel of the set
// it was made for, each `width` floats long, indexed by x.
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

 private:
  int width_;
  ChannelSet channels_;
  std::unique_ptr<float[]> data_;  // one block, channel members in ascending order
  float* planes_[Chan_Last + 1] = {};
};

}  // namespace Image
}  // namespace Caldric
