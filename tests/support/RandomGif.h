#pragma once

// A fixed set of varied, well-formed single-image GIFs for comparing the
// plug-in against giflib. The same seed gives the same files everywhere.

#include <cstdint>
#include <string>
#include <vector>

namespace giftest {

struct RandomGif {
  std::string name;  // usable as a GoogleTest parameter name
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> imageIndices;  // image 0 as encoded, display order
};

std::vector<RandomGif> randomGifs(uint32_t seed = 20240611u, int count = 40);

}  // namespace giftest
