#pragma once

#include <cstdint>
#include <vector>

namespace caldric {

// What a PNG is written as. `exact` picks an 8-bit (or fewer bits) palette
// when the picture holds 256 distinct colours or fewer, which a PNG reader
// expands to the same RGB or RGBA bytes, and RGB or RGBA otherwise; `rgb`
// always writes RGB or RGBA.
enum class PngType { exact, rgb };

// zlib's level: 0 stores, 9 compresses hardest.
constexpr int kDefaultPngLevel = 6;

struct PngOptions {
  PngType type = PngType::exact;
  int level = kDefaultPngLevel;
};

// An 8-bit picture in memory: rows top first, 3 (RGB) or 4 (RGBA) samples a pixel.
struct BytePicture {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int channels = 3;
};

// The picture as the bytes of a PNG file, its rows unfiltered and
// compressed by libdeflate at options.level. Fails only for want of memory.
std::vector<uint8_t> encodePng(const BytePicture& picture, const PngOptions& options);

}  // namespace caldric
