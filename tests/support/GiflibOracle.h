#pragma once

// Decodes a GIF with giflib and composites its first image the way the
// gifReader plug-in does, as a reference for well-formed files.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace giftest {

struct OracleImage {
  bool ok = false;
  std::string error;
  int width = 0;  // logical screen
  int height = 0;
  // width * height colour indices, top row first: the screen's background
  // index, with every pixel of image 0 written over it (transparency ignored).
  std::vector<uint8_t> indices;
  // The table in force for image 0: the local one over the global one, black
  // past both.
  std::array<std::array<uint8_t, 3>, 256> palette{};
};

OracleImage decodeWithGiflib(const std::vector<uint8_t>& gif);

}  // namespace giftest
