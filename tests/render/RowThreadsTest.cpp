// rowThreads(): the threads a frame's rows are filled on. A thread fills whole
// rows, so no count may pass the row count, whatever the pixels or the ask.

#include <Caldric/Render/RowPool.h>
#include <gtest/gtest.h>

#include <cstdint>

using Caldric::Render::rowThreads;

namespace {

struct Case {
  int threads, width, height;
  int64_t pixelsPerThread;
  int expected;
};

TEST(RowThreads, OnePerShareOfPixelsAtLeastOneAtMostTheAskAndTheRows) {
  const Case cases[] = {
      {16, 4096, 4096, 1 << 16, 16},  // plenty of pixels: every thread asked for
      {16, 256, 256, 1 << 16, 1},     // 64 Ki pixels: one share
      {16, 512, 512, 1 << 16, 4},     // four shares
      {16, 1 << 20, 3, 1 << 16, 3},   // wide and short: no more threads than rows
      {16, 1 << 20, 1, 1 << 16, 1},   // one row
      {1024, 100000, 7, 1, 7},        // a share of one pixel still stops at the rows
      {4, 16, 16, 1, 4},              // and at the ask
      {16, 0, 100, 1 << 16, 1},       // no pixels: one thread, not none
      {16, 100, 0, 1 << 16, 1},
      {0, 4096, 4096, 1 << 16, 1},  // a count under one is one
      {16, 4096, 4096, 0, 16},      // a share of none counts as one pixel
  };
  for (const Case& c : cases)
    EXPECT_EQ(rowThreads(c.threads, c.width, c.height, c.pixelsPerThread), c.expected)
        << c.threads << " threads, " << c.width << " x " << c.height << ", " << c.pixelsPerThread
        << " pixels per thread";
}

TEST(RowThreads, NeverMoreThanTheRows) {
  for (int height = 1; height <= 40; ++height)
    for (int threads : {1, 2, 7, 16, 1024})
      EXPECT_LE(rowThreads(threads, 1 << 22, height, 1), height) << threads << " on " << height;
}

}  // namespace
