#pragma once

// Decodes GIFs with giflib, as a reference for well-formed files: the first
// image composited the way the gifReader plug-in does, and every frame of an
// animation composited by the usual GIF rules.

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
  // The table in force for image 0: the local one, else the global one,
  // black past it.
  std::array<std::array<uint8_t, 3>, 256> palette{};
};

OracleImage decodeWithGiflib(const std::vector<uint8_t>& gif);

struct OracleAnimation {
  bool ok = false;
  std::string error;
  int width = 0;  // logical screen
  int height = 0;
  // Per frame, width * height red, green, blue and alpha, top row first.
  std::vector<std::vector<std::array<uint8_t, 4>>> frames;
};

// Every frame as browsers and image tools show it: each image drawn with its
// own colour table and its own graphic control block, its transparent pixels
// leaving what is below, after the previous image's disposal (2 clears its
// rectangle, 3 restores what was there before it; others keep it). The screen
// starts out clear (alpha 0).
OracleAnimation compositeWithGiflib(const std::vector<uint8_t>& gif);

}  // namespace giftest
