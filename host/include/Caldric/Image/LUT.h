#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Caldric/Image/Channel.h"
#include "Caldric/Image/Export.h"

namespace Caldric {
namespace Image {

enum class Lut {
  linear,  // byte / 255 on every channel
  srgb,    // IEC 61966-2-1 sRGB-to-linear curve on red, green and blue; byte / 255 on alpha
};

// One 256-entry float table per channel: how an 8-bit sample becomes a float.
class CALDRIC_IMAGE_API LUT {
 public:
  static const LUT& get(Lut kind);
  static const char* name(Lut kind);  // "linear" or "srgb"
  // The table name(kind) names, or none for any other name.
  static std::optional<Lut> named(std::string_view name);

  Lut kind() const { return kind_; }
  // The table for channel z: the curve for channels 1..3, byte / 255 otherwise.
  const float* table(Channel z) const;

  // Converts count samples read from src at `stride` bytes apart into floats
  // written consecutively at dst. With premult non-null, each value is
  // multiplied by premult[i * stride] / 255.
  void to_float(Channel z, float* dst, const uint8_t* src, const uint8_t* premult, int count,
                int stride) const;

  // The exact inverse of table(z): the byte whose float is nearest to v, so
  // every float the table produced maps back to its own byte.
  uint8_t to_byte(Channel z, float v) const;
  // to_byte of count floats from src, written at `stride` bytes apart to dst.
  void to_bytes(Channel z, uint8_t* dst, int stride, const float* src, int count) const;

 private:
  explicit LUT(Lut kind);
  Lut kind_;
  float curve_[256];   // channels 1..3
  float linear_[256];  // alpha and every channel above it
};

}  // namespace Image
}  // namespace Caldric
