#pragma once

// Fixed sets of varied, well-formed GIFs for comparing the plug-in against
// giflib: single images, and animations. The same seed gives the same files
// everywhere.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace giftest {

struct RandomGif {
  std::string name;  // usable as a GoogleTest parameter name
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> imageIndices;  // image 0 as encoded, display order
};

// Names a failing case by its name rather than its bytes.
inline void PrintTo(const RandomGif& gif, std::ostream* out) { *out << gif.name; }

std::vector<RandomGif> randomGifs(uint32_t seed = 20240611u, int count = 40);

// Animations as screen recorders write them: one global table, a first image
// that covers the screen, then sub-rectangles, each with its own graphic
// control extension (disposal 1) naming a transparent index of its own. Half
// declare transparency before the first image too (so four channels), with an
// index it does not use. Image data (imageIndices) is not kept.
std::vector<RandomGif> randomAnimations(uint32_t seed = 20261223u, int count = 12);

// Animations with every disposal (0-7), with and without transparency, local
// tables (always of the full size, so every index has a colour), images that
// cover the screen and images running past its right and bottom edges,
// interlaced or not. Image data (imageIndices) is not kept.
std::vector<RandomGif> randomDisposalAnimations(uint32_t seed = 20261225u, int count = 24);

// Animations that mostly look alike in both compositing models by their
// structure: one global table, no transparent colour, a first image that
// covers the screen (interlaced or not, sometimes taller), disposals 0 and 1.
// Later images land anywhere, past the right and bottom edges too, some
// interlaced, with data that ends early or runs on past the last row; a few
// files bring a transparent colour, a local table or disposal 2 or 3 as well.
// Image data (imageIndices) is not kept.
std::vector<RandomGif> randomOpaqueAnimations(uint32_t seed = 20261231u, int count = 200);

}  // namespace giftest
