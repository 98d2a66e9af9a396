// fillRow from many threads at once between two prepareFrame calls, and
// separate readers on separate threads: run under ThreadSanitizer too, where
// every test named Threaded* is part of the run.

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <thread>

#include "Fixtures.h"
#include "Harness.h"

namespace robustness {
namespace {

using namespace Caldric::Image;

constexpr int kThreads = 8;

// The value of channel z at (x, host row y) in a picture from readPicture.
float at(const Picture& picture, int width, int height, Channel z, int x, int y) {
  const size_t top = size_t(height - 1 - y);
  return picture[(top * 4 + size_t(z - 1)) * size_t(width) + size_t(x)];
}

// Channel sets a host asks for: all, colour only, alpha only, none, and one
// with a channel the reader does not serve.
const ChannelSet kChannelSets[] = {ChannelSet::rgba(), ChannelSet::rgb(), ChannelSet{Chan_Alpha},
                                   ChannelSet{}, ChannelSet{Chan_Green, Channel(5)}};

// Thread t fills every kThreads-th row whole, then spans of every other row,
// each with a channel set of its own, and counts values that differ from the
// picture one thread read.
int fillAndCompare(const Read& read, const Picture& reference, int t) {
  const int width = read.width(), height = read.height();
  int wrong = 0;
  for (int y = t; y < height; y += kThreads) {
    const ChannelSet& channels = kChannelSets[size_t(y) % std::size(kChannelSets)];
    Row row(width, channels);
    read.fillRow(y, channels, row);
    for (Channel z = channels.first(); z && z <= Chan_Alpha; z = channels.next(z))
      for (int x = 0; x < width; ++x)
        if (row[z][x] != at(reference, width, height, z, x, y)) ++wrong;
  }
  uint32_t state = uint32_t(t) * 2654435761u + 1;
  const auto below = [&](int n) { return int((state = state * 1664525u + 1013904223u) >> 8) % n; };
  Row row(width, ChannelSet::rgba());
  for (int i = 0; i < 4 * height; ++i) {
    const int y = below(height), x = below(width + 1);
    const int r = x + below(width - x + 1);
    read.fillRow(y, x, r, ChannelSet::rgba(), row);
    for (Channel z = Chan_Red; z <= Chan_Alpha; z = Channel(z + 1))
      for (int c = x; c < r; ++c)
        if (row[z][c] != at(reference, width, height, z, c, y)) ++wrong;
  }
  return wrong;
}

class ThreadedFillRow : public ::testing::TestWithParam<Fixture> {};

TEST_P(ThreadedFillRow, ManyThreadsDeliverWhatOneThreadDoes) {
  MemFile file(GetParam().bytes);
  Read read(file.path());
  for (int frame : {1, 2, 3, read.lastFrame(), 1}) {
    read.prepareFrame(frame);
    std::vector<std::string> faults;
    const Picture reference = readPicture(read, faults);
    ASSERT_TRUE(faults.empty()) << faults.front();

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] { wrong += fillAndCompare(read, reference, t); });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0) << "frame " << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ThreadedFillRow,
                         ::testing::Values(keepTransparent(), interlacedNoise(), largeAnimation()),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                           return info.param.name;
                         });

TEST(ThreadedReaders, SeparateReadersOnManyThreadsReadTheSameFrames) {
  const std::vector<Fixture> fixtures = allFixtures();
  std::vector<std::unique_ptr<MemFile>> files;
  std::vector<std::vector<Picture>> expected;
  for (const Fixture& fixture : fixtures) {
    files.push_back(std::make_unique<MemFile>(fixture.bytes));
    Read read(files.back()->path());
    std::vector<std::string> faults;
    expected.push_back(readEveryFrame(read, faults));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < fixtures.size(); ++i) {
        const size_t which = (i + size_t(t)) % fixtures.size();
        Read read(files[which]->path());
        std::vector<std::string> faults;
        const std::vector<Picture> frames = readEveryFrame(read, faults);
        if (!faults.empty() || frames.size() != expected[which].size()) {
          ++wrong;
          continue;
        }
        for (size_t f = 0; f < frames.size(); ++f)
          if (firstDifference(frames[f], expected[which][f]) >= 0) ++wrong;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace robustness
