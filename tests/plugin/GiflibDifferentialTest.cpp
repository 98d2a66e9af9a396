// Our frames against giflib's, pixel for pixel, on varied well-formed files
// from the test writer's own encoder: the first frame of single images, and
// every frame of animations composited by the usual rules.

#include <gtest/gtest.h>

#include "support/Frames.h"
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

class AnimationAgainstGiflib : public ::testing::TestWithParam<RandomGif> {};

void expectFrame(OpenGif& open, const OracleAnimation& oracle, int frame) {
  const Picture picture = open.frame(frame);
  const auto& expected = oracle.frames[size_t(frame - 1)];
  const bool alpha = open->channels() == 4;
  for (int y = 0; y < oracle.height; ++y) {
    for (int x = 0; x < oracle.width; ++x) {
      const auto& want = expected[size_t(y) * size_t(oracle.width) + size_t(x)];
      RGBA got = picture.at(x, y);
      if (!alpha) got[3] = want[3];
      ASSERT_EQ(got, want) << "frame " << frame << " at " << x << "," << y;
    }
  }
}

TEST_P(AnimationAgainstGiflib, EveryFrameMatchesInOrderAndBackwards) {
  const RandomGif& file = GetParam();
  OracleAnimation oracle = compositeWithGiflib(file.bytes);
  ASSERT_TRUE(oracle.ok) << oracle.error;

  OpenGif open(file.bytes);
  const int frames = int(oracle.frames.size());
  ASSERT_EQ(open->lastFrame(), frames);
  for (int frame = 1; frame <= frames; ++frame) expectFrame(open, oracle, frame);
  for (int frame = frames; frame >= 1; --frame) expectFrame(open, oracle, frame);
  // A jump forward past frames never shown, and one back again.
  expectFrame(open, oracle, 1);
  expectFrame(open, oracle, frames);
  expectFrame(open, oracle, (frames + 1) / 2);
}

INSTANTIATE_TEST_SUITE_P(Generated, AnimationAgainstGiflib, ::testing::ValuesIn(randomAnimations()),
                         [](const ::testing::TestParamInfo<RandomGif>& info) {
                           return info.param.name;
                         });

}  // namespace
