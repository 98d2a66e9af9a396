#pragma once

#include <Caldric/Render/Render.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Caldric::Render {

// zlib's level: 0 stores, 9 compresses hardest.
constexpr int kDefaultPngLevel = 6;

struct PngOptions {
  PngType type = PngType::exact;
  int level = kDefaultPngLevel;
};

// The options for a PNG named output: compression is a zlib level 0-9, or
// the default when not given. Throws UsageError naming the output for
// anything else.
PngOptions pngOptionsFor(const std::string& output, const std::optional<std::string>& compression,
                         PngType type);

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

}  // namespace Caldric::Render
