// Row delivery: host rows from the bottom, spans, channel sets, alpha from the
// transparent index, and fillRow from several threads at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "support/Frames.h"

using namespace Caldric::Image;
using namespace giftest;

namespace {

constexpr float kUntouched = -7.0f;

void fillWith(Row& row, float value) {
  const ChannelSet channels = row.channels();
  for (Channel z = channels.first(); z; z = channels.next(z))
    for (int x = 0; x < row.width(); ++x) row.writable(z)[x] = value;
}

// 4 x 3 screen; pixel (x, y) holds index 10 * y + x + 1, coloured by a palette
// whose entry i is (i, 2i, 3i) to tell the channels apart.
GifWriter gradient(bool transparency) {
  Bytes palette;
  for (int i = 0; i < 256; ++i) {
    palette.push_back(uint8_t(i));
    palette.push_back(uint8_t(2 * i));
    palette.push_back(uint8_t(3 * i));
  }
  Bytes indices;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) indices.push_back(uint8_t(10 * y + x + 1));
  GifWriter gif;
  gif.header().screen(4, 3, palette, 7);
  if (transparency) gif.gce(0, true, 12);
  return gif.image(0, 0, 4, 3, 8, indices).trailer();
}

TEST(Rows, HostRowZeroIsTheBottomRowOfThePicture) {
  OpenGif open(gradient(false));
  Picture frame = open.current();  // turned top-down by the helper
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const int i = 10 * y + x + 1;
      ASSERT_EQ(frame.at(x, y), (RGBA{uint8_t(i), uint8_t(2 * i), uint8_t(3 * i), 255}));
    }
  Row row(4, {Chan_Red});
  open->fillRow(0, {Chan_Red}, row);
  EXPECT_EQ(open->lut().to_byte(Chan_Red, row[Chan_Red][0]), 21);
  open->fillRow(2, {Chan_Red}, row);
  EXPECT_EQ(open->lut().to_byte(Chan_Red, row[Chan_Red][0]), 1);
}

TEST(Rows, AlphaIsZeroExactlyForTheTransparentIndex) {
  Picture frame = OpenGif(gradient(true)).current();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(frame.at(x, y)[3], 10 * y + x + 1 == 12 ? 0 : 255) << x << "," << y;
}

TEST(Rows, ASpanFillsOnlyItsColumns) {
  OpenGif open(gradient(false));
  Row row(4, ChannelSet::rgba());
  fillWith(row, kUntouched);
  open->fillRow(1, 1, 3, ChannelSet::rgba(), row);
  const LUT& lut = open->lut();
  EXPECT_EQ(row[Chan_Red][0], kUntouched);
  EXPECT_EQ(lut.to_byte(Chan_Red, row[Chan_Red][1]), 12);
  EXPECT_EQ(lut.to_byte(Chan_Blue, row[Chan_Blue][2]), 39);
  EXPECT_EQ(lut.to_byte(Chan_Alpha, row[Chan_Alpha][2]), 255);
  EXPECT_EQ(row[Chan_Alpha][3], kUntouched);
}

TEST(Rows, OnlyTheChannelsAskedForAreWritten) {
  OpenGif open(gradient(false));
  Row row(4, ChannelSet::rgba());
  fillWith(row, kUntouched);
  open->fillRow(0, {Chan_Green, Chan_Alpha}, row);
  EXPECT_EQ(row[Chan_Red][0], kUntouched);
  EXPECT_EQ(row[Chan_Blue][3], kUntouched);
  EXPECT_EQ(open->lut().to_byte(Chan_Green, row[Chan_Green][3]), 48);
  EXPECT_EQ(row[Chan_Alpha][3], 1.0f);
}

// An empty span still asks the row for every channel (so a row lacking one
// refuses), an empty channel set asks for none.
TEST(Rows, EmptySpansAndEmptySetsAskTheRowAccordingly) {
  OpenGif open(gradient(false));
  Row rgb(4, ChannelSet::rgb());
  EXPECT_THROW(open->fillRow(0, 2, 2, ChannelSet::rgba(), rgb), Error);
  EXPECT_NO_THROW(open->fillRow(0, 0, 4, ChannelSet(), rgb));
  EXPECT_NO_THROW(open->fillRow(0, 2, 2, ChannelSet::rgb(), rgb));
}

// Wide spans are coloured a stretch at a time; whatever the span, the floats
// are those of the same columns read in narrow spans.
TEST(Rows, WideSpansDeliverWhatNarrowSpansDo) {
  const int width = 5000;
  Bytes indices(size_t(width) * 2);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t((i * 7 + i / 300) % 256);
  GifWriter gif;
  gif.header().screen(width, 2, greyPalette(256), 7).gce(0, true, 9);
  OpenGif open(gif.image(0, 0, width, 2, 8, indices).trailer());

  Row narrow(width, ChannelSet::rgba());
  for (int x = 0; x < width; x += 100)
    open->fillRow(1, x, std::min(x + 100, width), ChannelSet::rgba(), narrow);
  const std::pair<int, int> spans[] = {{0, 2048}, {0, 2049}, {3, 2052}, {1, 4098}, {0, width}};
  for (const auto& [x, r] : spans) {
    Row wide(width, ChannelSet::rgba());
    fillWith(wide, kUntouched);
    open->fillRow(1, x, r, ChannelSet::rgba(), wide);
    for (Channel z = Chan_Red; z <= Chan_Alpha; z = Channel(z + 1))
      for (int c = 0; c < width; ++c)
        ASSERT_EQ(wide[z][c], c >= x && c < r ? narrow[z][c] : kUntouched)
            << "span " << x << ".." << r << " channel " << z << " column " << c;
  }
}

// Reached directly rather than through the host's checks, the reader still
// writes nothing outside the picture: spans are clamped to it, and rows
// outside it are ignored.
TEST(Rows, TheReaderAloneWritesNothingOutsideThePicture) {
  OpenGif open(gradient(false));
  Reader& reader = open->reader();
  const int past = 8;  // columns of the row buffer beyond the picture's width
  Row row(4 + past, ChannelSet::rgba());
  for (int y : {-1, 3, 1000}) {
    fillWith(row, kUntouched);
    reader.fillRow(y, 0, 4, ChannelSet::rgba(), row);
    for (int x = 0; x < 4 + past; ++x) ASSERT_EQ(row[Chan_Red][x], kUntouched) << "row " << y;
  }
  fillWith(row, kUntouched);
  reader.fillRow(0, -5, 4 + past, ChannelSet::rgba(), row);
  const LUT& lut = open->lut();
  for (int x = 0; x < 4; ++x) EXPECT_EQ(lut.to_byte(Chan_Red, row[Chan_Red][x]), 21 + x);
  for (int x = 4; x < 4 + past; ++x) EXPECT_EQ(row[Chan_Red][x], kUntouched) << "column " << x;
}

TEST(Rows, ChannelsAboveAlphaAreLeftAlone) {
  OpenGif open(gradient(false));
  ChannelSet withExtra{Chan_Red, Channel(5), Channel(9)};
  Row row(4, withExtra);
  fillWith(row, kUntouched);
  open->fillRow(0, withExtra, row);
  EXPECT_EQ(open->lut().to_byte(Chan_Red, row[Chan_Red][0]), 21);
  EXPECT_EQ(row[Channel(5)][0], kUntouched);
  EXPECT_EQ(row[Channel(9)][3], kUntouched);
}

// Alpha comes from the transparency of the image whose frame is on the
// canvas: image 0 makes 5 transparent, image 1 makes 6 transparent (and,
// composited after disposal 0, writes its 5 and 6), image 2 has no extension
// and so no transparency, though the first image's made four channels.
TEST(Rows, AlphaFollowsTheTransparencyOfTheFrameOnTheCanvas) {
  GifWriter gif;
  gif.header().screen(2, 1, greyPalette(256), 7);
  gif.gce(0, true, 5).image(0, 0, 2, 1, 8, {5, 6});
  gif.gce(0, true, 6).image(0, 0, 2, 1, 8, {5, 6});
  gif.image(0, 0, 2, 1, 8, {5, 6}).trailer();
  OpenGif open(gif);
  EXPECT_EQ(open->channels(), 4);
  const std::vector<std::pair<int, std::array<int, 2>>> alphas = {
      {1, {0, 255}}, {2, {255, 0}}, {3, {255, 255}}, {2, {255, 0}}, {1, {0, 255}}, {3, {255, 255}}};
  for (const auto& [frame, alpha] : alphas) {
    Picture picture = open.frame(frame);
    EXPECT_EQ(picture.at(0, 0)[3], alpha[0]) << "frame " << frame;
    EXPECT_EQ(picture.at(1, 0)[3], alpha[1]) << "frame " << frame;
  }
}

// Rows coloured for one frame are used again for later ones only while they
// would come out the same: every change of pixels, of the palette and of the
// alpha shows. Image 0 makes 5 transparent; image 1 writes the middle row and
// makes 6 transparent, image 2 writes one pixel, image 3 brings a table of
// reds and writes one pixel, image 4 makes 9 transparent and writes one pixel
// of the middle row, image 5 makes 6 transparent again and writes one pixel
// of the bottom row (the top row, holding 6 and 9, is kept), and frames come
// back over that canvas. Each pixel's alpha is the one the image that wrote
// it gave it: the 5s of image 0 stay transparent, the 6s it wrote stay opaque.
TEST(Rows, RowsOfEarlierFramesShowEveryChange) {
  GifWriter gif;
  gif.header().screen(3, 3, greyPalette(256), 7);
  gif.gce(0, true, 5).image(0, 0, 3, 3, 8, {5, 6, 7, 5, 6, 7, 5, 6, 7});
  gif.gce(0, true, 6).image(0, 1, 3, 1, 8, {8, 8, 8});
  gif.gce(0, true, 6).image(2, 0, 1, 1, 8, {9});
  Bytes reds;
  for (int i = 0; i < 16; ++i) reds.insert(reds.end(), {uint8_t(100 + i), 0, 0});
  gif.gce(0, true, 6).image(0, 2, 1, 1, 4, {1}, false, reds, 3);
  gif.gce(0, true, 9).image(1, 1, 1, 1, 8, {7});
  gif.gce(0, true, 6).image(0, 2, 1, 1, 8, {7});
  OpenGif open(gif.trailer());

  struct Step {
    int frame;
    Bytes canvas;
    Bytes clear;  // pixels of alpha 0
    bool redTable;
  };
  const Step steps[] = {
      {1, {5, 6, 7, 5, 6, 7, 5, 6, 7}, {0, 3, 6}, false},
      {2, {5, 6, 7, 8, 8, 8, 5, 6, 7}, {0, 6}, false},
      {3, {5, 6, 9, 8, 8, 8, 5, 6, 7}, {0, 6}, false},
      {4, {5, 6, 9, 8, 8, 8, 1, 6, 7}, {0}, true},
      {3, {5, 6, 9, 8, 8, 8, 5, 6, 7}, {0, 6}, false},
      {5, {5, 6, 9, 8, 7, 8, 1, 6, 7}, {0}, false},
      {6, {5, 6, 9, 8, 7, 8, 7, 6, 7}, {0}, false},
      {1, {5, 6, 7, 5, 6, 7, 5, 6, 7}, {0, 3, 6}, false},
      {1, {5, 6, 7, 5, 6, 7, 5, 6, 7}, {0, 3, 6}, false},
  };
  for (const Step& step : steps) {
    const Picture picture = open.frame(step.frame);
    for (int i = 0; i < 9; ++i) {
      const uint8_t index = step.canvas[size_t(i)];
      const uint8_t red = step.redTable ? uint8_t(index < 16 ? 100 + index : index) : index;
      const uint8_t grey = step.redTable && index < 16 ? 0 : index;
      const bool clear =
          std::find(step.clear.begin(), step.clear.end(), uint8_t(i)) != step.clear.end();
      const RGBA want{red, grey, grey, uint8_t(clear ? 0 : 255)};
      EXPECT_EQ(picture.pixels[size_t(i)], want) << "frame " << step.frame << " pixel " << i;
    }
  }
}

TEST(Rows, FillRowFromManyThreadsMatchesOneThread) {
  const int width = 301, height = 203;
  Bytes indices(size_t(width) * height);
  uint32_t state = 12345;
  for (uint8_t& i : indices) {
    state = state * 1103515245u + 12345u;
    i = uint8_t(state >> 24);
  }
  GifWriter gif;
  gif.header().screen(width, height, greyPalette(256), 7).gce(0, true, 77);
  gif.image(0, 0, width, height, 8, indices).trailer();
  OpenGif open(gif);
  const Picture expected = open.current();

  const int threads = 8;
  std::vector<std::vector<float>> rows{size_t(height)};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      Row row(width, ChannelSet::rgba());
      for (int y = t; y < height; y += threads) {
        // Rows in two spans, to have calls overlap mid-row too.
        open->fillRow(y, 0, width / 2, ChannelSet::rgba(), row);
        open->fillRow(y, width / 2, width, ChannelSet::rgba(), row);
        for (Channel z = Chan_Red; z <= Chan_Alpha; z = Channel(z + 1))
          rows[size_t(y)].insert(rows[size_t(y)].end(), row[z], row[z] + width);
      }
    });
  }
  for (std::thread& w : workers) w.join();

  const LUT& lut = open->lut();
  for (int y = 0; y < height; ++y)
    for (int z = 0; z < 4; ++z)
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(lut.to_byte(Channel(z + 1), rows[size_t(y)][size_t(z * width + x)]),
                  expected.at(x, height - 1 - y)[size_t(z)])
            << "row " << y << " channel " << z + 1 << " x " << x;
}

// Kept rows all stale (the second frame shown starts keeping them) and eight
// threads released at once asking for the same rows in the same order: each
// row is coloured by one thread while the others colour their spans for
// themselves. ThreadSanitizer sees a race if two may colour one kept row.
TEST(Rows, EightThreadsReleasedTogetherOnStaleKeptRowsMatchOneThread) {
  const int width = 64, height = 48;
  GifWriter gif;
  gif.header().screen(width, height, greyPalette(256), 7);
  for (int image = 0; image < 2; ++image) {
    Bytes indices(size_t(width) * height);
    for (size_t p = 0; p < indices.size(); ++p) indices[p] = uint8_t((p * 7 + image * 31) % 251);
    gif.gce(0, true, 3).image(0, 0, width, height, 8, indices);
  }
  gif.trailer();
  const Picture expected = OpenGif(gif).frame(2);
  OpenGif open(gif);
  open.frame(1);
  open->prepareFrame(2);

  const int threads = 8;
  std::atomic<int> waiting{threads};
  std::vector<std::vector<float>> delivered(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      Row row(width, ChannelSet::rgba());
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      for (int y = 0; y < height; ++y) {
        open->fillRow(y, ChannelSet::rgba(), row);
        for (Channel z = Chan_Red; z <= Chan_Alpha; z = Channel(z + 1))
          delivered[size_t(t)].insert(delivered[size_t(t)].end(), row[z], row[z] + width);
      }
    });
  }
  for (std::thread& w : workers) w.join();

  const LUT& lut = open->lut();
  for (int t = 0; t < threads; ++t)
    for (int y = 0; y < height; ++y)
      for (int z = 0; z < 4; ++z)
        for (int x = 0; x < width; ++x)
          ASSERT_EQ(
              lut.to_byte(Channel(z + 1), delivered[size_t(t)][size_t((y * 4 + z) * width + x)]),
              expected.at(x, height - 1 - y)[size_t(z)])
              << "thread " << t << " row " << y << " channel " << z + 1 << " x " << x;
}

}  // namespace
