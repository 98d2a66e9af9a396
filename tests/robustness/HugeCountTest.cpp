// Files made of huge numbers of tiny blocks. The block scanner and the
// sub-block loops must advance on every byte or stop at end of file, so each
// of these costs work in proportion to its size; nothing here is timed: a loop
// that failed to advance would hang the test, and ctest's timeout and the fuzz
// run's -timeout catch that.

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "Harness.h"

namespace robustness {
namespace {

using namespace Caldric::Image;
using giftest::Bytes;
using giftest::GifWriter;

constexpr int kMillion = 1000 * 1000;

struct Opened {
  std::vector<Picture> frames;
  int lastFrame = 0;
};

Opened readAll(const Bytes& bytes) {
  MemFile file(bytes);
  Read read(file.path());
  std::vector<std::string> faults;
  Opened opened;
  opened.frames = readEveryFrame(read, faults);
  opened.lastFrame = read.lastFrame();
  EXPECT_TRUE(faults.empty()) << faults.front();
  return opened;
}

GifWriter screen() {
  GifWriter gif;
  gif.header().screen(32, 24, giftest::greyPalette(16), 3, 5);
  return gif;
}

Bytes sixteenColours(int width, int height) {
  Bytes out(size_t(width) * size_t(height));
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t((i * 7 + i / 5) % 16);
  return out;
}

// The plain file every variant below must read as.
Bytes plainImage() {
  GifWriter gif = screen();
  gif.image(0, 0, 32, 24, 4, sixteenColours(32, 24)).trailer();
  return gif.bytes();
}

void expectSameFrames(const Opened& got, const Opened& want) {
  ASSERT_EQ(got.frames.size(), want.frames.size());
  for (size_t f = 0; f < got.frames.size(); ++f)
    EXPECT_EQ(firstDifference(got.frames[f], want.frames[f]), -1) << "frame " << f + 1;
}

TEST(HugeCounts, MillionEmptyExtensionsBeforeTheImage) {
  GifWriter gif = screen();
  for (int i = 0; i < kMillion; ++i) gif.raw({0x21, 0xFE, 0x00});
  gif.image(0, 0, 32, 24, 4, sixteenColours(32, 24)).trailer();
  expectSameFrames(readAll(gif.bytes()), readAll(plainImage()));
}

TEST(HugeCounts, MillionGraphicControlExtensions) {
  GifWriter gif = screen();
  for (int i = 0; i < kMillion; ++i) gif.gce(i % 4, false, 0);
  gif.gce(0, false, 0);
  gif.image(0, 0, 32, 24, 4, sixteenColours(32, 24)).trailer();
  expectSameFrames(readAll(gif.bytes()), readAll(plainImage()));
}

TEST(HugeCounts, ExtensionOfMillionOneByteSubBlocks) {
  GifWriter gif = screen();
  gif.raw({0x21, 0xFF});
  for (int i = 0; i < kMillion; ++i) gif.raw({0x01, uint8_t(i)});
  gif.byte(0x00);
  gif.image(0, 0, 32, 24, 4, sixteenColours(32, 24)).trailer();
  expectSameFrames(readAll(gif.bytes()), readAll(plainImage()));
}

TEST(HugeCounts, ImageDataInOneByteSubBlocks) {
  // 512 x 512 noise: some hundred thousand sub-blocks of one byte.
  const auto noise = [] {
    Bytes out(512 * 512);
    uint32_t state = 1;
    for (auto& b : out) b = uint8_t((state = state * 1103515245u + 12345u) >> 24);
    return out;
  }();
  const auto write = [&](int blockSize) {
    GifWriter gif;
    gif.header().screen(512, 512, giftest::greyPalette(256), 7);
    gif.descriptor(0, 0, 512, 512, false).pixels(8, noise, blockSize).trailer();
    return gif.bytes();
  };
  expectSameFrames(readAll(write(1)), readAll(write(255)));
}

TEST(HugeCounts, MillionStrayBytesBetweenImages) {
  GifWriter gif = screen();
  gif.image(0, 0, 32, 24, 4, sixteenColours(32, 24));
  gif.raw(Bytes(size_t(kMillion), 0x00));
  gif.image(4, 4, 2, 2, 4, Bytes{1, 2, 3, 4}).trailer();
  EXPECT_EQ(readAll(gif.bytes()).lastFrame, 2);
}

TEST(HugeCounts, HalfAMillionClearCodesBeforeThePixels) {
  std::vector<int> codes(500 * 1000, 16);  // minimum code size 4: the clear code is 16
  const std::vector<int> pixels = giftest::lzwEncode(4, sixteenColours(32, 24));
  codes.insert(codes.end(), pixels.begin(), pixels.end());
  GifWriter gif = screen();
  gif.descriptor(0, 0, 32, 24, false).codes(4, codes).trailer();
  expectSameFrames(readAll(gif.bytes()), readAll(plainImage()));
}

TEST(HugeCounts, ImagesBeyondTheIndexedThousandAreIgnored) {
  // 5000 one-pixel images under "keep" disposal on a one-pixel screen: only
  // the first 1024 are indexed, and frame f shows image f's colour.
  GifWriter gif;
  gif.header().screen(1, 1, giftest::greyPalette(4), 1);
  for (int i = 0; i < 5000; ++i) {
    gif.gce(1, false, 0);
    gif.image(0, 0, 1, 1, 2, Bytes{uint8_t(i % 4)});
  }
  gif.trailer();
  MemFile file(gif.bytes());
  Read read(file.path(), ReadOptions{Lut::linear});
  ASSERT_EQ(read.lastFrame(), 1024);
  Row row(1, ChannelSet::rgb());
  const LUT& lut = read.lut();
  // Backwards from the last, so each frame replays every image before it.
  for (int frame : {1024, 1, 1023, 2, 1024, 7}) {
    read.prepareFrame(frame);
    read.fillRow(0, ChannelSet::rgb(), row);
    EXPECT_EQ(lut.to_byte(Chan_Red, row[Chan_Red][0]),
              giftest::greyPalette(4)[3 * ((frame - 1) % 4)])
        << "frame " << frame;
  }
}

TEST(HugeCounts, HugeImageOnAOnePixelScreen) {
  // 65535 x 65535 image data on a 1 x 1 screen: every pixel past the first
  // falls off the canvas, and the decoder stops writing there.
  GifWriter gif;
  gif.header().screen(1, 1, giftest::greyPalette(4), 1);
  gif.descriptor(0, 0, 65535, 65535, false).pixels(2, Bytes(200 * 1000, 2));
  gif.image(0, 0, 1, 1, 2, Bytes{1}).trailer();
  const Opened opened = readAll(gif.bytes());
  ASSERT_EQ(opened.lastFrame, 2);
  GifWriter onePixel;
  onePixel.header()
      .screen(1, 1, giftest::greyPalette(4), 1)
      .image(0, 0, 1, 1, 2, Bytes{2})
      .trailer();
  EXPECT_EQ(firstDifference(opened.frames[0], readAll(onePixel.bytes()).frames[0]), -1);
}

}  // namespace
}  // namespace robustness
