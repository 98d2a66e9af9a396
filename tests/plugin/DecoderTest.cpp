// The frame decoder: LZW codes, code widths, interlacing, placement on the
// canvas, transparency and corrupt or truncated image data. Fixtures are
// written as explicit code lists.

#include <gtest/gtest.h>

#include "support/Frames.h"

using namespace Caldric::Image;
using namespace giftest;

namespace {

constexpr int kBackground = 9;

// A grey screen (index i shows grey i) of the given size with background 9.
GifWriter screen(int width, int height) {
  GifWriter gif;
  gif.header().screen(width, height, greyPalette(256), 7, kBackground);
  return gif;
}

// A second image after the one under test: a 1 x 1 pixel of index 200 at the
// top left. If the decoder left the stream anywhere but just past the first
// image's data, the scanner would not find it intact.
GifWriter& marker(GifWriter& gif) {
  return gif.descriptor(0, 0, 1, 1, false).codes(8, {256, 200, 257});
}

// Canvas indices of the first frame.
Bytes firstFrame(const GifWriter& gif) { return OpenGif(gif).current().reds(); }

// Checks that the image under test ended exactly at its terminator: the
// marker after it is indexed and decodes.
void expectMarkerIntact(const GifWriter& gif) {
  OpenGif open(gif);
  ASSERT_EQ(open->lastFrame(), 2) << "the image after it was not found";
  EXPECT_EQ(open.frame(2).at(0, 0)[0], 200);
}

TEST(Lzw, LiteralCodeWritesItsIndexAtTheImagePosition) {
  GifWriter gif = screen(3, 2);
  gif.descriptor(2, 1, 1, 1, false).codes(2, {4, 1, 5});
  marker(gif).trailer();
  EXPECT_EQ(firstFrame(gif), (Bytes{9, 9, 9, 9, 9, 1}));
  expectMarkerIntact(gif);
}

TEST(Lzw, CodeAboutToBeDefinedRepeatsThePreviousStringAndItsFirstByte) {
  GifWriter gif = screen(3, 1);
  gif.descriptor(0, 0, 3, 1, false).codes(2, {4, 0, 6, 5}).trailer();
  EXPECT_EQ(firstFrame(gif), (Bytes{0, 0, 0}));
}

TEST(Lzw, DictionaryStringsExpandFromPrefixChains) {
  // clear, 1, 2, 6 (defined by then as "1 2"), 8 (about to be defined: "1 2"
  // followed by its own first byte), end.
  GifWriter gif = screen(8, 1);
  gif.descriptor(0, 0, 8, 1, false).codes(2, {4, 1, 2, 6, 8, 5}).trailer();
  EXPECT_EQ(firstFrame(gif), (Bytes{1, 2, 1, 2, 1, 2, 1, 9}));
}

// Literal codes only: each one after the first defines a new entry, so the
// widths grow at entries 7, 15, 31... A decoder growing one code early or late
// reads every later code misaligned.
TEST(Lzw, CodeWidthGrowsRightAfterTheLastCodeOfAWidthIsDefined) {
  for (int count : {3, 4, 5, 11, 12, 13, 27, 28, 29, 60}) {
    Bytes expected;
    std::vector<int> codes{4};
    for (int i = 0; i < count; ++i) {
      expected.push_back(uint8_t(i % 4));
      codes.push_back(i % 4);
    }
    codes.push_back(5);
    GifWriter gif = screen(count, 1);
    gif.descriptor(0, 0, count, 1, false).codes(2, codes).trailer();
    EXPECT_EQ(firstFrame(gif), expected) << count << " literals";
  }
}

// With m = 8 there are 3838 entries to define before the dictionary is full;
// decoding then goes on at 12 bits with no new entries until a clear code
// brings the width back to 9 bits.
TEST(Lzw, FullDictionaryStaysAtTwelveBitsUntilAClearCode) {
  const int toFill = 4096 - 258 + 1;  // the first literal defines nothing
  std::vector<int> codes{256};
  Bytes expected;
  auto literal = [&](int value) {
    codes.push_back(value);
    expected.push_back(uint8_t(value));
  };
  for (int i = 0; i < toFill; ++i) literal(i % 251);
  for (int i = 0; i < 40; ++i) literal(7 * i % 256);  // at 12 bits, nothing defined
  codes.push_back(256);
  for (int i = 0; i < 40; ++i) literal(3 * i % 256);  // back at 9 bits
  codes.push_back(257);
  ASSERT_EQ(withWidths(8, codes)[size_t(toFill) + 20].width, 12);
  ASSERT_EQ(withWidths(8, codes)[size_t(toFill) + 42].width, 9);

  const int width = int(expected.size());
  GifWriter gif = screen(width, 1);
  gif.descriptor(0, 0, width, 1, false).codes(8, codes).trailer();
  EXPECT_EQ(firstFrame(gif), expected);
}

TEST(Lzw, RootCodesAboveTheByteRangeWriteTheirLowEightBits) {
  for (int m : {9, 10, 11}) {
    const int clear = 1 << m;
    GifWriter gif = screen(2, 1);
    gif.descriptor(0, 0, 2, 1, false).codes(m, {clear, 300, clear - 1, clear + 1}).trailer();
    EXPECT_EQ(firstFrame(gif), (Bytes{300 & 0xFF, uint8_t((clear - 1) & 0xFF)})) << "m " << m;
  }
}

// A long run of one colour forms strings far longer than a small string stack:
// 600,000 equal pixels make strings of more than a thousand bytes.
TEST(Lzw, StringsOfAnyLengthAreWrittenWhole) {
  const int width = 1000, height = 600;
  GifWriter gif = screen(width, height);
  gif.image(0, 0, width, height, 2, Bytes(size_t(width) * height, 3));
  marker(gif).trailer();
  EXPECT_EQ(firstFrame(gif), Bytes(size_t(width) * height, 3));
  expectMarkerIntact(gif);
}

struct InterlaceCase {
  int height;
  std::vector<int> rowOrder;  // image rows in the order the stream fills them
};

class Interlace : public ::testing::TestWithParam<InterlaceCase> {};

TEST_P(Interlace, RowsAreFilledInFourPasses) {
  const InterlaceCase& c = GetParam();
  Bytes stream;
  for (int i = 0; i < c.height; ++i) stream.push_back(uint8_t(10 + i));
  GifWriter gif = screen(1, c.height);
  gif.descriptor(0, 0, 1, c.height, true).pixels(8, stream).trailer();
  Bytes expected(size_t(c.height));
  for (int i = 0; i < c.height; ++i) expected[size_t(c.rowOrder[size_t(i)])] = uint8_t(10 + i);
  EXPECT_EQ(firstFrame(gif), expected);
}

INSTANTIATE_TEST_SUITE_P(Heights, Interlace,
                         ::testing::Values(InterlaceCase{8, {0, 4, 2, 6, 1, 3, 5, 7}},
                                           InterlaceCase{3, {0, 2, 1}}, InterlaceCase{1, {0}},
                                           InterlaceCase{2, {0, 1}},
                                           InterlaceCase{5, {0, 4, 2, 1, 3}},
                                           InterlaceCase{10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}}));

// Data past the image's last row starts again at its top row: every row for
// an image that is not interlaced, every other row (the last pass's step) for
// an interlaced one.
TEST(Placement, PixelsPastTheLastRowWrapToTheTop) {
  GifWriter plain = screen(1, 3);
  plain.descriptor(0, 0, 1, 2, false).pixels(8, {1, 2, 3, 4, 5}).trailer();
  EXPECT_EQ(firstFrame(plain), (Bytes{5, 4, 9}));

  GifWriter interlaced = screen(1, 4);
  interlaced.descriptor(0, 0, 1, 4, true).pixels(8, {1, 2, 3, 4, 5, 6, 7}).trailer();
  // Rows filled 0, 2, 1, 3, then 0, 2 again, then 0.
  EXPECT_EQ(firstFrame(interlaced), (Bytes{7, 3, 6, 4}));
}

TEST(Placement, ImageRowsPastTheRightEdgeContinueOnTheNextCanvasRow) {
  GifWriter gif = screen(3, 2);
  gif.descriptor(2, 0, 2, 1, false).pixels(8, {1, 2}).trailer();
  EXPECT_EQ(firstFrame(gif), (Bytes{9, 9, 1, 2, 9, 9}));
}

TEST(Placement, NothingIsWrittenAtOrPastTheCanvasEnd) {
  GifWriter gif = screen(2, 2);
  gif.descriptor(0, 1, 2, 3, false).pixels(8, {1, 2, 3, 4, 5, 6});
  marker(gif).trailer();
  EXPECT_EQ(firstFrame(gif), (Bytes{9, 9, 1, 2}));
  expectMarkerIntact(gif);
}

// Rows of an interlaced image that fall past the canvas end are dropped, and
// its later passes still fill the rows above; only in the last pass does a
// row past the end end the image.
TEST(Placement, InterlacedImageReachingBelowTheCanvasKeepsItsLaterPasses) {
  GifWriter gif = screen(1, 8);
  Bytes stream;
  for (int i = 0; i < 9; ++i) stream.push_back(uint8_t(20 + i));
  gif.descriptor(0, 0, 1, 9, true).pixels(8, stream);
  marker(gif).trailer();
  // Pass 0 fills rows 0 and 8 (past the end), pass 1 row 4, pass 2 rows 2
  // and 6, pass 3 rows 1, 3, 5 and 7.
  EXPECT_EQ(firstFrame(gif), (Bytes{20, 25, 23, 26, 22, 27, 24, 28}));
  expectMarkerIntact(gif);
}

TEST(Placement, ImageStartingPastTheCanvasEndWritesNothing) {
  GifWriter gif = screen(2, 2);
  gif.descriptor(0, 5, 2, 2, false).pixels(8, {1, 2, 3, 4});
  marker(gif).trailer();
  EXPECT_EQ(firstFrame(gif), (Bytes{9, 9, 9, 9}));
  expectMarkerIntact(gif);
}

// How each image's end leaves the canvas and the stream. In every case the
// image after it must still be found intact.
struct EndingCase {
  const char* name;
  int width;
  int minCodeSize;
  Bytes data;      // everything after the descriptor: minimum code size, sub-blocks, terminator
  Bytes expected;  // canvas row
};

class Ending : public ::testing::TestWithParam<EndingCase> {};

TEST_P(Ending, LeavesTheStreamJustPastTheTerminator) {
  const EndingCase& c = GetParam();
  GifWriter gif = screen(c.width, 1);
  gif.descriptor(0, 0, c.width, 1, false).raw(c.data);
  marker(gif).trailer();
  EXPECT_EQ(firstFrame(gif), c.expected);
  expectMarkerIntact(gif);
}

Bytes imageData(int m, const std::vector<int>& codes, int blockSize = 255) {
  Bytes data{uint8_t(m)};
  Bytes blocks = subBlocks(packCodes(m, codes), blockSize);
  data.insert(data.end(), blocks.begin(), blocks.end());
  return data;
}

Bytes withTail(Bytes data, const Bytes& tail) {
  data.pop_back();  // the terminator
  data.insert(data.end(), tail.begin(), tail.end());
  return data;
}

// Five literal 1s after the clear code: 3 + 3 + 3 + 3 + 4 + 4 = 20 bits; with
// the end code (4 bits) the stream is exactly 3 bytes, its last bit the end
// code's last. Seven literals without an end code: 3 * 4 + 4 * 4 = 28; eight:
// exactly 32 bits.
const std::vector<int> kFiveOnesAndEnd{4, 1, 1, 1, 1, 1, 5};
const std::vector<int> kEightOnesNoEnd{4, 1, 1, 1, 1, 1, 1, 1, 1};

INSTANTIATE_TEST_SUITE_P(
    ImageData, Ending,
    ::testing::Values(
        EndingCase{"EndCodeOnTheLastBitOfTheLastSubBlock",
                   6,
                   2,
                   imageData(2, kFiveOnesAndEnd),
                   {1, 1, 1, 1, 1, 9}},
        // The last code ends on the last bit of the data: it is decoded, since
        // no byte is fetched until a code needs one.
        EndingCase{"LastCodeOnTheLastBitWithoutEndCode",
                   9,
                   2,
                   imageData(2, kEightOnesNoEnd),
                   {1, 1, 1, 1, 1, 1, 1, 1, 9}},
        EndingCase{"CodesSpreadOverOneByteSubBlocks",
                   6,
                   2,
                   imageData(2, kFiveOnesAndEnd, 1),
                   {1, 1, 1, 1, 1, 9}},
        EndingCase{"TerminatorAlone", 2, 2, Bytes{2, 0}, {9, 9}},
        EndingCase{"DataAfterTheEndCodeIsSkipped",
                   3,
                   2,
                   withTail(imageData(2, {4, 1, 5}), {3, 0x2C, 0x21, 0x3B, 2, 0x2C, 0x3B, 0}),
                   {1, 9, 9}},
        // After 1, 2, 3 the next code is 8, read at 4 bits.
        EndingCase{"CodeAboveNextEndsTheImage",
                   5,
                   2,
                   imageData(2, {4, 1, 2, 3, 12, 1, 5}),
                   {1, 2, 3, 9, 9}},
        // Directly after a clear code there is no string to extend.
        EndingCase{"CodeEqualToNextAfterClearEndsTheImage",
                   4,
                   2,
                   imageData(2, {4, 1, 4, 6, 1, 5}),
                   {1, 9, 9, 9}},
        EndingCase{
            "CodeEqualToNextAsFirstCodeEndsTheImage", 4, 2, imageData(2, {6, 1, 5}), {9, 9, 9, 9}},
        // The clear code would be 4096 or more: the data is stepped over.
        EndingCase{"MinimumCodeSizeAbove11WritesNothing",
                   2,
                   12,
                   Bytes{12, 3, 0xFF, 0x2C, 0x3B, 0},
                   {9, 9}},
        EndingCase{"MinimumCodeSizeOf11Decodes", 2, 11, imageData(11, {2048, 5, 6, 2049}), {5, 6}}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return info.param.name; });

TEST(Ending, ZeroSizedImagesWriteNothingAndConsumeTheirData) {
  for (auto size : {std::pair<int, int>{0, 1}, {1, 0}, {0, 0}}) {
    GifWriter gif = screen(2, 2);
    gif.descriptor(0, 0, size.first, size.second, false).codes(8, {256, 1, 2, 3, 257});
    marker(gif).trailer();
    EXPECT_EQ(firstFrame(gif), (Bytes{9, 9, 9, 9})) << size.first << " x " << size.second;
    expectMarkerIntact(gif);
  }
}

// Truncation: pixels decoded before the cut stay, nothing is invented after.
TEST(Truncation, DataCutShortKeepsThePixelsBeforeTheCut) {
  GifWriter gif = screen(6, 1);
  gif.descriptor(0, 0, 6, 1, false).raw({8, 10});  // a sub-block of 10 announced
  Bytes codes = packCodes(8, {256, 1, 2, 3, 4, 5, 6});
  codes.resize(3);  // 24 bits: clear and the first literal whole, 6 bits of the next
  gif.raw(codes);
  EXPECT_EQ(firstFrame(gif), (Bytes{1, 9, 9, 9, 9, 9}));
}

TEST(Truncation, FileEndingWhereASubBlockLengthIsDue) {
  GifWriter gif = screen(9, 1);
  Bytes data = imageData(2, kEightOnesNoEnd);  // no end code
  data.pop_back();                             // and no terminator
  gif.descriptor(0, 0, 9, 1, false).raw(data);
  EXPECT_EQ(firstFrame(gif), (Bytes{1, 1, 1, 1, 1, 1, 1, 1, 9}));
}

// A later image whose descriptor or local table ends at end of file leaves the
// palette and the canvas as they were.
TEST(Truncation, DescriptorOrLocalTableCutShortChangesNothing) {
  GifWriter base = screen(2, 1);
  base.image(0, 0, 2, 1, 8, {1, 2});
  GifWriter full = base;
  full.descriptor(0, 0, 2, 1, false, paletteOf({{255, 0, 0}, {0, 255, 0}}), 0);
  const size_t descriptorEnd = base.bytes().size() + 10;
  for (size_t cut : {base.bytes().size() + 4, descriptorEnd, descriptorEnd + 4}) {
    Bytes bytes(full.bytes().begin(), full.bytes().begin() + long(cut));
    OpenGif open(bytes);
    ASSERT_EQ(open->lastFrame(), 2) << "cut at " << cut;
    Picture frame = open.frame(2);
    EXPECT_EQ(frame.at(0, 0), (RGBA{1, 1, 1, 255})) << "cut at " << cut;
    EXPECT_EQ(frame.at(1, 0), (RGBA{2, 2, 2, 255})) << "cut at " << cut;
  }
}

TEST(Palette, LocalTableOverridesItsEntriesAndIsBlackAbove) {
  GifWriter gif;
  Bytes global = greyPalette(256);
  gif.header().screen(3, 1, global, 7, kBackground);
  gif.image(0, 0, 3, 1, 8, {200, 200, 200});
  // Four local entries; codes 6 and up are dictionary codes, not colours.
  Bytes local = paletteOf({{10, 0, 0}, {0, 20, 0}, {0, 0, 30}, {40, 40, 0}});
  gif.descriptor(0, 0, 2, 1, false, local, 1).codes(2, {4, 3, 6, 5}).trailer();
  Picture frame = OpenGif(gif).frame(2);
  EXPECT_EQ(frame.at(0, 0), (RGBA{40, 40, 0, 255}));
  EXPECT_EQ(frame.at(1, 0), (RGBA{40, 40, 0, 255}));
  // Kept from the first image, coloured by the palette of the image decoded
  // last, which has no entry 200: black, as past a short global table.
  EXPECT_EQ(frame.at(2, 0), (RGBA{0, 0, 0, 255}));
}

// An image without a local table is coloured by the global one again, whatever
// the image before it brought.
TEST(Palette, AnImageWithoutALocalTableGoesBackToTheGlobalOne) {
  GifWriter gif;
  gif.header().screen(2, 1, greyPalette(256), 7, kBackground);
  const Bytes reds = paletteOf({{100, 0, 0}, {110, 0, 0}, {120, 0, 0}, {130, 0, 0}});
  gif.image(0, 0, 2, 1, 2, {1, 2}, false, reds, 1);
  gif.image(0, 0, 1, 1, 8, {3}).trailer();
  OpenGif open(gif);
  EXPECT_EQ(open.frame(1).at(1, 0), (RGBA{120, 0, 0, 255}));
  const Picture second = open.frame(2);
  EXPECT_EQ(second.at(0, 0), (RGBA{3, 3, 3, 255}));
  EXPECT_EQ(second.at(1, 0), (RGBA{2, 2, 2, 255})) << "kept index 2, in the global colours";
  EXPECT_EQ(open.frame(1).at(0, 0), (RGBA{110, 0, 0, 255})) << "and the local one once more";
}

TEST(SkipMode, ImagesSkippedAtConstructionLeaveTheFirstFrameAlone) {
  GifWriter gif = screen(2, 1);
  gif.image(0, 0, 2, 1, 8, {1, 2});
  // A local table of reds, and data bytes that look like block introducers.
  gif.descriptor(0, 0, 2, 1, false, paletteOf({{255, 0, 0}, {255, 0, 0}}), 0)
      .raw({2, 4, 0x2C, 0x21, 0x3B, 0x2C, 0});
  gif.image(0, 0, 2, 1, 8, {3, 4}).trailer();
  OpenGif open(gif);
  EXPECT_EQ(open->lastFrame(), 3);
  EXPECT_EQ(open.current().at(1, 0), (RGBA{2, 2, 2, 255}));
  EXPECT_EQ(open.frame(3).reds(), (Bytes{3, 4}));
}

// Transparent pixels under each disposal of the image before. The first
// image paints 7 under an extension with the disposal in question; the second
// writes index 5, transparent when its own extension says so, and its own
// disposal (another one) plays no part in how it is composited.
struct TransparencyCase {
  int disposal;
  bool transparent;
  int expected;
};

class Transparency : public ::testing::TestWithParam<TransparencyCase> {};

TEST_P(Transparency, DisposalOfTheImageBeforeDecidesWhatATransparentPixelWrites) {
  const TransparencyCase& c = GetParam();
  GifWriter gif = screen(2, 1);
  gif.gce(c.disposal, false, 0).image(0, 0, 2, 1, 8, {7, 7});
  gif.gce(c.disposal == 1 ? 2 : 1, c.transparent, 5).image(0, 0, 2, 1, 8, {5, 6}).trailer();
  Picture frame = OpenGif(gif).frame(2);
  EXPECT_EQ(frame.at(0, 0)[0], c.expected);
  EXPECT_EQ(frame.at(1, 0)[0], 6);
}

INSTANTIATE_TEST_SUITE_P(
    Disposals, Transparency,
    ::testing::Values(TransparencyCase{1, true, 7}, TransparencyCase{2, true, kBackground},
                      TransparencyCase{0, true, 5}, TransparencyCase{3, true, 5},
                      TransparencyCase{7, true, 5},
                      // Three bits: 5 and 6 are neither keep nor background.
                      TransparencyCase{5, true, 5}, TransparencyCase{6, true, 5},
                      TransparencyCase{1, false, 5}, TransparencyCase{2, false, 5}));

// The transparency rules hold for strings split across rows too.
TEST(Transparency, KeepRuleAppliesAcrossRowBreaks) {
  GifWriter gif = screen(3, 2);
  gif.gce(1, false, 0).image(0, 0, 3, 2, 8, {7, 7, 7, 7, 7, 7});
  gif.gce(0, true, 3).image(0, 0, 3, 2, 2, {3, 1, 3, 1, 3, 1}).trailer();
  EXPECT_EQ(OpenGif(gif).frame(2).reds(), (Bytes{7, 1, 7, 1, 7, 1}));
}

}  // namespace
