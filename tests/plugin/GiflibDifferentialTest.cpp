// Our first frame against giflib's, pixel for pixel, on varied well-formed
// files from the test writer's own encoder.

#include <gtest/gtest.h>

#include "Frames.h"
#include "support/GiflibOracle.h"
#include "support/RandomGif.h"

using namespace giftest;

namespace {

class AgainstGiflib : public ::testing::TestWithParam<RandomGif> {};

TEST_P(AgainstGiflib, FirstFrameMatchesPixelForPixel) {
  const RandomGif& file = GetParam();
  OracleImage oracle = decodeWithGiflib(file.bytes);
  ASSERT_TRUE(oracle.ok) << oracle.error;

  OpenGif open(file.bytes);
  ASSERT_EQ(open->width(), oracle.width);
  ASSERT_EQ(open->height(), oracle.height);
  Picture frame = open.frame(1);
  for (int y = 0; y < oracle.height; ++y) {
    for (int x = 0; x < oracle.width; ++x) {
      const uint8_t index = oracle.indices[size_t(y) * size_t(oracle.width) + size_t(x)];
      const auto& colour = oracle.palette[index];
      // Colours only: alpha follows the reader's transparency rule, not giflib's.
      const RGBA& p = frame.at(x, y);
      ASSERT_EQ((std::array<uint8_t, 3>{p[0], p[1], p[2]}), colour)
          << "at " << x << "," << y << " index " << int(index);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, AgainstGiflib, ::testing::ValuesIn(randomGifs()),
                         [](const ::testing::TestParamInfo<RandomGif>& info) {
                           return info.param.name;
                         });

}  // namespace
