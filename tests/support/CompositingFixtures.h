#pragma once

// Small animations for the compositing models, shared by the plug-in's tests
// and the Python tests: every disposal 0-7 with and without transparency, a
// local table over kept pixels, restore-to-previous of the first image, an
// image past the right and bottom edges, and an interlaced image taller than
// the screen. All are well formed, so giflib and Pillow read them too.

#include <string>
#include <vector>

#include "GifWriter.h"

namespace giftest {

struct CompositingFixture {
  std::string name;  // words, for messages
  std::string file;  // a file name for it, e.g. "disposal_2_transparent.gif"
  Bytes bytes;
};

// Eight colours each; index 7 is the transparent one where a fixture has one.
Bytes compositingGlobalPalette();
Bytes compositingLocalPalette();

// Three images on a 4 x 3 screen under one disposal for all.
Bytes disposalFixture(int disposal, bool transparency);

std::vector<CompositingFixture> compositingFixtures();

}  // namespace giftest
