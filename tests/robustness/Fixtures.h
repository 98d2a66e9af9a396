#pragma once

// Well-formed GIFs for the truncation and corruption sweeps, also the base of
// the fuzz target's seed corpus.
//
// The plug-in composites every frame with the graphic control values of the
// last extension its scan read, so a file whose extensions differ would change
// its earlier frames when cut short. In each fixture every graphic control
// extension is the same, which makes "the frames before the cut are intact"
// an exact prediction.

#include <ostream>
#include <string>
#include <vector>

#include "support/GifWriter.h"

namespace robustness {

struct Fixture {
  std::string name;
  giftest::Bytes bytes;
  // A truncated graphic control extension reads its missing bytes as 255.
  // When every extension of the file is FF FF FF FF that changes nothing;
  // otherwise a cut inside one changes every frame's transparency.
  bool cutExtensionsMatter;
};

// Test parameters print as their name.
inline void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.name; }

// Animation of five images under "keep" disposal with transparency: local
// table, interlacing, images past the screen's edge, comments and an
// application extension between the images, small sub-blocks.
Fixture keepTransparent();
// GIF87a animation without any graphic control extension: three channels,
// each image written over the previous composite.
Fixture noExtensions();
// Graphic control extensions of all ones (transparent index 255, disposal 7)
// over a 256-entry table whose index 255 the images use.
Fixture allOnesExtensions();
// One interlaced 64 x 48 image of 256-colour noise: clear codes mid-stream.
Fixture interlacedNoise();
// A 160 x 120 animation of four noise images under "keep" disposal, some tens
// of kilobytes: the large file of the sweeps, sampled rather than cut at every
// length.
Fixture largeAnimation();

// All of the above.
std::vector<Fixture> allFixtures();

}  // namespace robustness
