/*
 * Lays out a row as one zeroed block of floats, split into a plane per channel, and hands out
 * pointers into it, throwing Error for a channel the row lacks.
 */
#include "Caldric/Image/Row.h"

#include "Caldric/Image/Error.h"

namespace Caldric {
namespace Image {

Row::Row(int width, ChannelSet channels) : width_(width < 0 ? 0 : width), channels_(channels) {
  data_.reset(new float[size_t(width_) * size_t(channels.size()) + 1]());
  float* plane = data_.get();
  int slot = 0;
  // At width 100, three channels start at floats 0, 100 and 200, with slots 0, 1 and 2.
  for (Channel z = channels.first(); z; z = channels.next(z)) {
    planes_[z] = plane;
    slot_[z] = slot++;
    plane += width_;
  }
}

Row::~Row() = default;

float* Row::writable(Channel z) {
  if (!channels_.contains(z)) throw Error("row has no channel " + std::to_string(int(z)));
  return planes_[z];
}

const float* Row::operator[](Channel z) const {
  if (!channels_.contains(z)) throw Error("row has no channel " + std::to_string(int(z)));
  return planes_[z];
}

}  // namespace Image
}  // namespace Caldric
