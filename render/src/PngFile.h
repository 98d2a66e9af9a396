#pragma once

#include <Caldric/Render/Render.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ColourFacts.h"

namespace Caldric::Render {

// zlib's level: 0 stores, 9 compresses hardest.
constexpr int kDefaultPngLevel = 6;

struct PngOptions {
  PngType type = PngType::exact;
  int level = kDefaultPngLevel;
  // What the file says its colours are (set by describeColours()): the data
  // of an iCCP chunk, made once for every file of a job, or else an sRGB
  // chunk when srgb is set, or else nothing.
  std::shared_ptr<const std::vector<uint8_t>> iccChunk;
  bool srgb = false;
};

// The options for a PNG named output: compression is a zlib level 0-9, or
// the default when not given. Throws UsageError naming the output for
// anything else.
PngOptions pngOptionsFor(const std::string& output, const std::optional<std::string>& compression,
                         PngType type);

// A PNG's bytes are the file's bytes whatever the table, so the file's ICC
// profile, when it has one, goes with them. Otherwise they are declared sRGB
// when the frames are read through the sRGB table (the file's bytes taken to
// be sRGB, the reader's choice for GIF); with the linear table nothing is
// said of them.
void describeColours(PngOptions& options, const ColourFacts& colours);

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
