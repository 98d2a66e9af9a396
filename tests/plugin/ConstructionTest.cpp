// Construction: the logical screen, the global palette, the canvas, indexing
// with the block scanner, the declared picture and the published metadata.

#include <gtest/gtest.h>

#include "support/Frames.h"

using namespace Caldric::Image;
using namespace giftest;

namespace {

// A 1 x 1 image writing colour index `index` (m = 8, literal code).
GifWriter& pixel(GifWriter& gif, int index, int left = 0, int top = 0) {
  // With m = 8 the clear code is 256 and the end code 257, so an index from 0 to 255 goes out as a
  // single literal. The writer comes back by reference, which lets callers chain a trailer, raw
  // bytes or a control extension for the next image.
  return gif.descriptor(left, top, 1, 1, false).codes(8, {256, index, 257});
}

// Frames are numbered from 1, one for each image, so two images publish the range 1 to 2. No
// control extension is written, hence three channels.
TEST(Screen, DeclaresItsSizeWithThreeChannelsAndPublishesTheRange) {
  GifWriter gif;
  gif.header().screen(7, 5, greyPalette(256), 7);
  pixel(gif, 1);
  pixel(gif, 2);
  OpenGif open(gif.trailer());
  EXPECT_TRUE(open->hasImage());
  EXPECT_EQ(open->width(), 7);
  EXPECT_EQ(open->height(), 5);
  EXPECT_EQ(open->channels(), 3);
  EXPECT_EQ(open->firstFrame(), 1);
  EXPECT_EQ(open->lastFrame(), 2);
}

TEST(Screen, CanvasPixelsNoImageReachesShowTheBackground) {
  GifWriter gif;
  gif.header().screen(3, 2, greyPalette(256), 7, /*background=*/9);
  // The pixel at column 1, row 1 of a canvas 3 wide lands at offset 1 * 3 + 1 = 4, the fifth value
  // expected below.
  pixel(gif, 1, 1, 1);
  EXPECT_EQ(OpenGif(gif.trailer()).current().reds(), (Bytes{9, 9, 9, 9, 1, 9}));
}

TEST(Screen, GlobalTableEntriesAboveItsSizeAreBlack) {
  GifWriter gif;
  // Size code 0 declares two entries, 0 and 1, so index 2 is the first one past the table.
  gif.header().screen(1, 1, paletteOf({{200, 100, 50}, {1, 2, 3}}), 0);
  pixel(gif, 2);
  EXPECT_EQ(OpenGif(gif.trailer()).current().at(0, 0), (RGBA{0, 0, 0, 255}));
}

// Size code n declares 2^(n+1) entries, and entry i of the ramp is i * 256 / entries. Code 1 gives
// 4 entries in steps of 64: 0, 64, 128, 192.
struct RampCase {
  int sizeCode;
  std::vector<int> greys;  // every entry of the ramp
};

class GreyRamp : public ::testing::TestWithParam<RampCase> {};

// Without a global table the palette is a grey ramp of the declared size, and
// the entries above it stay black.
TEST_P(GreyRamp, StandsInForAMissingGlobalTable) {
  const RampCase& c = GetParam();
  const int entries = int(c.greys.size());
  // One column more than the ramp has entries shows the first entry above it. A ramp of 256 has
  // none above, since an index is one byte.
  const int width = entries < 256 ? entries + 1 : 256;
  GifWriter gif;
  // The empty palette means no global table, yet the size code is still declared and sets the
  // length of the ramp.
  gif.header().screen(width, 1, {}, c.sizeCode);
  Bytes indices(static_cast<size_t>(width));
  // Column i holds index i, so reading pixel i of the frame reads palette entry i.
  for (int i = 0; i < width; ++i) indices[size_t(i)] = uint8_t(i);
  // The minimum code size stays 8 even for a ramp of two entries, so that the index just past the
  // ramp can still be written as a literal.
  gif.image(0, 0, width, 1, 8, indices).trailer();
  Picture frame = OpenGif(gif).current();
  for (int i = 0; i < entries; ++i) {
    const uint8_t g = uint8_t(c.greys[size_t(i)]);
    EXPECT_EQ(frame.at(i, 0), (RGBA{g, g, g, 255})) << "entry " << i;
  }
  if (entries < 256) {
    EXPECT_EQ(frame.at(entries, 0), (RGBA{0, 0, 0, 255})) << "entry past the ramp";
  }
}

// With 256 entries the step between greys is 1, so each grey equals its index.
std::vector<int> identityRamp() {
  std::vector<int> greys(256);
  for (int i = 0; i < 256; ++i) greys[size_t(i)] = i;
  return greys;
}

INSTANTIATE_TEST_SUITE_P(SizeCodes, GreyRamp,
                         ::testing::Values(RampCase{0, {0, 128}}, RampCase{1, {0, 64, 128, 192}},
                                           RampCase{7, identityRamp()}));

TEST(ChannelCount, IsFourWhenTheExtensionBeforeTheFirstImageHasTransparency) {
  GifWriter transparentFirst;
  // The transparent index is 3 but the images paint 1 and 2. The fourth channel therefore has to
  // come from the extension's flag, not from finding a transparent pixel.
  transparentFirst.header().screen(1, 1, greyPalette(256), 7).gce(0, true, 3);
  pixel(transparentFirst, 1).gce(0, false, 0);
  pixel(transparentFirst, 2).trailer();
  EXPECT_EQ(OpenGif(transparentFirst)->channels(), 4);

  GifWriter transparentLater;
  // The same two extensions in the opposite order: transparency that first appears with the second
  // image does not add a channel.
  transparentLater.header().screen(1, 1, greyPalette(256), 7).gce(0, false, 0);
  pixel(transparentLater, 1).gce(0, true, 3);
  pixel(transparentLater, 2).trailer();
  EXPECT_EQ(OpenGif(transparentLater)->channels(), 3);
}

TEST(ChannelCount, OnlyTheLastExtensionBeforeTheFirstImageCounts) {
  GifWriter gif;
  // Both extensions name index 3 and only the flag differs, so a reader that kept the first one,
  // or merged the two, would report 4 channels.
  gif.header().screen(1, 1, greyPalette(256), 7).gce(0, true, 3).gce(0, false, 3);
  pixel(gif, 1).trailer();
  EXPECT_EQ(OpenGif(gif)->channels(), 3);
}

// The first image is composited with nothing in force: its transparent pixels
// are written with their own index, whatever its own extension says.
TEST(FirstImage, IsWrittenWholeWhateverItsDisposal) {
  for (int disposal : {0, 1, 2, 3}) {
    GifWriter gif;
    // Index 5 is transparent and the background is 9. If the transparency rules were applied to
    // the first image, its first pixel could show grey 9; instead it keeps grey 5 with alpha 0.
    gif.header().screen(2, 1, greyPalette(256), 7, /*background=*/9).gce(disposal, true, 5);
    gif.image(0, 0, 2, 1, 8, {5, 6}).trailer();
    Picture frame = OpenGif(gif).current();
    EXPECT_EQ(frame.at(0, 0), (RGBA{5, 5, 5, 0})) << "disposal " << disposal;
    EXPECT_EQ(frame.at(1, 0), (RGBA{6, 6, 6, 255})) << "disposal " << disposal;
  }
}

// The payloads are full of 0x2C, 0x21 and 0x3B, the bytes that introduce an image, an extension
// and the trailer. A scanner that searched for them instead of stepping over sub-blocks by length
// would count false images or stop early.
TEST(BlockScanner, SkipsExtensionsWholeWhateverTheirDataHolds) {
  GifWriter gif;
  gif.header().screen(3, 1, greyPalette(256), 7);
  gif.extension(0xFE, {{0x21, 0x2C, 0x3B}, {0x2C, 0x2C}, {0x3B}});       // comment
  gif.extension(0xFF, {Bytes{'N', 'E', 'T', 'S'}, {0x01, 0x2C, 0x00}});  // application
  // The first data byte, 0x01, has the transparency flag set, so taking this block for a control
  // would raise the channel count to 4.
  gif.extension(0xF9, {{0x01, 0x00, 0x00, 0x07, 0x2C}});  // control with length 5: skipped
  pixel(gif, 1);
  // The punctuation is the same three introducers as text: a comma is 0x2C, a semicolon 0x3B and
  // an exclamation mark 0x21.
  gif.comment("between images , ; !");
  pixel(gif, 2, 1);
  OpenGif open(gif.trailer());
  EXPECT_EQ(open->lastFrame(), 2);
  EXPECT_EQ(open->channels(), 3) << "the 5-byte control block was read as a control";
  // Frame 2 builds on frame 1: the 1 is left from the first image, the 2 comes from the second,
  // and the last pixel is still background.
  EXPECT_EQ(open.frame(2).reds(), (Bytes{1, 2, 0}));
}

TEST(BlockScanner, IgnoresStrayBytesBetweenBlocks) {
  GifWriter gif;
  // None of the stray values used here is an introducer (0x21, 0x2C or 0x3B), so the scanner can
  // pass over them one byte at a time.
  gif.header().screen(2, 1, greyPalette(256), 7).raw({0x00, 0x17, 0xFF});
  pixel(gif, 1).raw({0x00, 0x42});
  pixel(gif, 2, 1).raw({0x99});
  OpenGif open(gif.trailer());
  EXPECT_EQ(open->lastFrame(), 2);
  EXPECT_EQ(open.frame(2).reds(), (Bytes{1, 2}));
}

TEST(BlockScanner, StopsAtTheTrailer) {
  GifWriter gif;
  gif.header().screen(1, 1, greyPalette(256), 7);
  pixel(gif, 1).trailer();
  pixel(gif, 2);
  EXPECT_EQ(OpenGif(gif)->lastFrame(), 1);
}

TEST(BlockScanner, IndexesAtMost1024Images) {
  GifWriter gif;
  gif.header().screen(1, 1, greyPalette(256), 7);
  // One image more than the limit. Image n, counted from 1, paints (n - 1) % 256.
  for (int i = 0; i < 1025; ++i) pixel(gif, i % 256);
  OpenGif open(gif.trailer());
  EXPECT_EQ(open->lastFrame(), 1024);
  // A frame past the range shows the last indexed image. Image 1024 paints 1023 % 256 = 255, while
  // image 1025 would have painted 0, so the value also proves that the extra image was left out.
  EXPECT_EQ(open.frame(2000).at(0, 0)[0], 1023 % 256);
}

// Extensions after the last image belong to no image: one cut short there,
// whose missing bytes would read as transparency of index 255, changes
// nothing.
TEST(BlockScanner, AControlExtensionAfterTheLastImageChangesNothing) {
  GifWriter gif;
  gif.header().screen(2, 1, greyPalette(256), 7);
  // The extension announces four bytes and the file ends there. Index 255 is painted on purpose:
  // were the extension applied, that pixel would lose its opaque alpha.
  gif.image(0, 0, 2, 1, 8, {255, 1}).raw({0x21, 0xF9, 0x04});
  OpenGif open(gif);
  EXPECT_EQ(open->channels(), 3);
  for (const RGBA& p : open.current().pixels) EXPECT_EQ(p[3], 255);
}

// The screen declares 4 x 4, yet the size must read 0 because there is no image. The bit depth
// item is published all the same.
TEST(NoImage, FilesWithoutAnImageDeclareNothing) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  GifWriter noSeparator;
  noSeparator.header().screen(4, 4, greyPalette(256), 7).comment("nothing").trailer();
  GifWriter screenOnly;
  screenOnly.header().screen(4, 4, greyPalette(256), 7);
  Bytes cutInScreen = screenOnly.bytes();
  // Six bytes of signature and four of width and height remain, so the size itself is readable and
  // only the rest of the screen block is missing.
  cutInScreen.resize(6 + 4);  // ends inside the seven bytes of the logical screen
  for (const Case& c : {Case{"no separator", noSeparator.bytes()},
                        Case{"signature only", Bytes{'G', 'I', 'F', '8', '9', 'a'}},
                        Case{"cut in screen", cutInScreen}}) {
    OpenGif open(c.bytes);
    EXPECT_FALSE(open->hasImage()) << c.name;
    EXPECT_EQ(open->width(), 0) << c.name;
    EXPECT_EQ(open->lastFrame(), 0) << c.name;
    EXPECT_EQ(open->metaData().items().at("input/bitsperchannel"), "8-bit fixed") << c.name;
  }
}

TEST(NoImage, PrepareFrameAndFillRowTouchNothing) {
  OpenGif open(Bytes{'G', 'I', 'F', '8', '9', 'a'});
  Reader& reader = open->reader();
  // A frame number is set although the file has no frames, so the calls below also have to cope
  // with a number outside any range.
  open->setFrame(3);
  reader.prepareFrame();
  Row row(4, ChannelSet::rgba());
  // The row is filled with -7, a value that 8-bit pixel data would not produce, so even zeros
  // written by fillRow would show up in the second loop.
  for (Channel z = Chan_Red; z <= Chan_Alpha; z = Channel(z + 1))
    for (int x = 0; x < 4; ++x) row.writable(z)[x] = -7.0f;
  reader.fillRow(0, 0, 4, ChannelSet::rgba(), row);
  for (Channel z = Chan_Red; z <= Chan_Alpha; z = Channel(z + 1))
    for (int x = 0; x < 4; ++x) EXPECT_EQ(row[z][x], -7.0f);
}

// The bit depth beside the screen's own facts; a comment is text, never a name.
TEST(MetaData, HoldsTheBitDepthItemWhateverTheFileSays) {
  GifWriter gif;
  gif.header().screen(1, 1, greyPalette(256), 7).comment("input/bitsperchannel");
  pixel(gif, 1).trailer();
  OpenGif open(gif);
  // The whole map is compared, so an additional item fails the test as surely as a changed bit
  // depth. The comment's text equals an existing key and must appear only as a value.
  EXPECT_EQ(open->metaData().items(),
            (MetaData::Bundle::Items{{"comment", "input/bitsperchannel"},
                                     {"gif/aspect", "0"},
                                     {"gif/background", "0"},
                                     {"gif/comment", "input/bitsperchannel"},
                                     {"input/bitsperchannel", "8-bit fixed"}}));
}

// Refused as too large, which is still the standard allocation failure: by
// the reader's own limit, without the host's.
TEST(CanvasSize, TwoToThe31PixelsFailsWithTheAllocationFailure) {
  GifWriter gif;
  // 46341 is the smallest side whose square passes 2147483647: 46341 * 46341 = 2147488281, while
  // 46340 * 46340 = 2147395600 still fits.
  gif.header().screen(46341, 46341, {}, 0);
  pixel(gif, 1).trailer();
  TempFile file(gif.bytes());
  ReadOptions noHostLimit;
  // Zero switches the host's limit off, which leaves the reader's own as the one that can refuse.
  noHostLimit.maxPixels = 0;
  EXPECT_THROW(Read read(file.path(), noHostLimit), PictureTooLargeError);
}

// The host's pixel limit: the caller's, else CALDRIC_MAX_PIXELS, else the
// default; a picture past it is refused before its canvas is allocated.
struct LimitCase {
  int width, height;
  int64_t maxPixels;        // ReadOptions::maxPixels
  const char* environment;  // CALDRIC_MAX_PIXELS; nullptr: unset
  std::string outcome;      // "opened", or the message with {file} for the path
};

// Opens a picture of the given size under the given limits and reduces the result to one string,
// so that success, refusal and a bad setting can share one table.
std::string openingWithLimit(const LimitCase& c) {
  GifWriter gif;
  gif.header().screen(c.width, c.height, {}, 0);
  pixel(gif, 1).trailer();
  TempFile file(gif.bytes());
  // The variable is process-wide, so a case without a value clears it explicitly; otherwise a
  // setting inherited from the shell would decide the outcome.
  if (c.environment)
    setenv("CALDRIC_MAX_PIXELS", c.environment, 1);
  else
    unsetenv("CALDRIC_MAX_PIXELS");
  ReadOptions options;
  options.maxPixels = c.maxPixels;
  std::string outcome = "opened";
  try {
    Read read(file.path(), options);
    if (read.width() != c.width || read.height() != c.height) outcome = "wrong size";
  } catch (const PictureTooLargeError& e) {
    // The prefix records which exception type arrived, so a refusal thrown as a plain Error would
    // not match the expected text.
    outcome = std::string("too large: ") + e.what();
  } catch (const Error& e) {
    outcome = std::string("error: ") + e.what();
  }
  unsetenv("CALDRIC_MAX_PIXELS");
  // The temporary path varies, so each occurrence is replaced by a fixed mark that the table can
  // spell out. The loop ends when no occurrence is left.
  for (size_t at; (at = outcome.find(file.path())) != std::string::npos;)
    outcome.replace(at, file.path().size(), "{file}");
  return outcome;
}

TEST(CanvasSize, PicturesPastThePixelLimitAreRefusedWithSizeAndLimit) {
  const int64_t fromEnvironment = kMaxPixelsFromEnvironment;
  const std::string tooLarge = "too large: {file}: the picture is too large: ";
  // The limit is inclusive: 3 x 5 is 15 pixels, which opens at 15 and is refused at 14. The
  // environment is consulted only when maxPixels is fromEnvironment. The two large sizes bracket
  // the default of 178956970: 13377 x 13377 = 178944129 opens and 13377 x 13378 = 178957506 does
  // not. The last row makes 2147516415 pixels, just above the reader's own limit.
  const LimitCase cases[] = {
      {3, 5, 15, nullptr, "opened"},
      {3, 5, 14, nullptr, tooLarge + "3 x 5 pixels, more than the limit of 14 pixels"},
      {3, 5, 0, "1", "opened"},  // no limit, whatever the environment says
      {3, 5, 14, "0", tooLarge + "3 x 5 pixels, more than the limit of 14 pixels"},
      {3, 5, fromEnvironment, "15", "opened"},
      {5, 3, fromEnvironment, "14", tooLarge + "5 x 3 pixels, more than the limit of 14 pixels"},
      {3, 5, fromEnvironment, "", "opened"},
      {3, 5, fromEnvironment, "0", "opened"},
      {3, 5, fromEnvironment, "many",
       "error: {file}: CALDRIC_MAX_PIXELS is \"many\", not a number of pixels (0 for no limit)"},
      {3, 5, fromEnvironment, "-3",
       "error: {file}: CALDRIC_MAX_PIXELS is \"-3\", not a number of pixels (0 for no limit)"},
      {3, 5, fromEnvironment, "15x",
       "error: {file}: CALDRIC_MAX_PIXELS is \"15x\", not a number of pixels (0 for no limit)"},
      {3, 5, -2, nullptr, "error: {file}: a pixel limit cannot be negative"},
      // The default lets through what Pillow opens and refuses what it refuses.
      {13377, 13378, fromEnvironment, nullptr,
       tooLarge + "13377 x 13378 pixels, more than the limit of 178956970 pixels"},
      {13377, 13377, fromEnvironment, nullptr, "opened"},
      // Past the reader's own limit, which is all there is without the host's.
      {65535, 32769, 0, nullptr,
       tooLarge + "65535 x 32769 pixels, more than the limit of 2147483647 pixels"},
  };
  for (const LimitCase& c : cases) {
    // Names the row in a failure message. The environment pointer may be null, and appending null
    // to a string is undefined, hence the word "unset" in its place.
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", maxPixels " +
                 std::to_string(c.maxPixels) + ", CALDRIC_MAX_PIXELS " +
                 (c.environment ? c.environment : "unset"));
    EXPECT_EQ(openingWithLimit(c), c.outcome);
  }
}

// Width 0 is also what a file without images reports, so hasImage is what tells the two apart.
// Both images are still indexed, and decoding one has no pixel to write to.
TEST(CanvasSize, ZeroWideScreenHasAnImageButNoPixels) {
  GifWriter gif;
  gif.header().screen(0, 5, greyPalette(256), 7);
  pixel(gif, 1);
  pixel(gif, 2).trailer();
  OpenGif open(gif);
  EXPECT_TRUE(open->hasImage());
  EXPECT_EQ(open->lastFrame(), 2);
  EXPECT_EQ(open.frame(2).pixels.size(), 0u);
}

// --- the signature the format claims files by ---------------------------

struct HeaderCase {
  const char* name;
  Bytes header;
  bool accepted;
};

class GifSignature : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(GifSignature, IsTestedCaseSensitivelyOnSixBytes) {
  const Reader::Description* gif = gifFormat();
  // Stops the test here if the format is not registered, before the pointer is used below.
  ASSERT_NE(gif, nullptr);
  const HeaderCase& c = GetParam();
  // The first argument is the same in each case, so only the bytes and their count decide. For the
  // empty header the data pointer may be null, which means the count has to be checked before any
  // byte is read.
  EXPECT_EQ(gif->test(-1, c.header.data(), int(c.header.size())), c.accepted);
}

// A literal passed here is read up to its first NUL, so the gif89a case yields seven bytes: the
// signature and one more, which must not disturb the match.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

INSTANTIATE_TEST_SUITE_P(Headers, GifSignature,
                         ::testing::Values(HeaderCase{"gif89a", text("GIF89a\x01\x00"), true},
                                           HeaderCase{"gif87a", text("GIF87a"), true},
                                           HeaderCase{"lowerCase", text("gif89a"), false},
                                           HeaderCase{"otherVersion", text("GIF88a"), false},
                                           HeaderCase{"version90", text("GIF90a"), false},
                                           HeaderCase{"fiveBytes", text("GIF89"), false},
                                           HeaderCase{"png", text("\x89PNG\r\n\x1a\n"), false},
                                           HeaderCase{"empty", Bytes{}, false}),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) {
                           // The returned name becomes part of the test's name, so it has to be
                           // unique and made of letters, digits or underscores.
                           return info.param.name;
                         });

}  // namespace
