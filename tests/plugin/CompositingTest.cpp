// The two compositing models and frame order: the standard model against
// giflib's compositor with the GIF89a rules, every frame the same in any
// order in both models, each pixel's alpha kept from the image that wrote it,
// and the open-time hints that choose the model.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Caldric/Image/Plugins.h"
#include "support/CompositingFixtures.h"
#include "support/Frames.h"
#include "support/GiflibOracle.h"
#include "support/RandomGif.h"

namespace giftest {
namespace {

using namespace Caldric::Image;

using Frame = std::vector<RGBA>;

// Orders of reading frames 1..count: in order, backwards, jumps (the same
// frame twice included), jumps ahead only and then back (snapshots start on
// the second jump, in the middle of a replay), and a shuffle.
std::vector<std::vector<int>> orders(int count) {
  std::vector<int> forward, backward, jumps, ahead, shuffled;
  for (int f = 1; f <= count; ++f) forward.push_back(f);
  backward.assign(forward.rbegin(), forward.rend());
  jumps = {
      count, 1,    (count + 1) / 2, (count + 1) / 2, count > 1 ? count - 1 : 1, 2 <= count ? 2 : 1,
      1,     count};
  ahead = {(count + 2) / 3, (2 * count + 2) / 3, count, 1, (count + 1) / 2, count};
  shuffled = forward;
  std::mt19937 engine(uint32_t(count) * 7919u);
  for (size_t i = shuffled.size(); i > 1; --i) std::swap(shuffled[i - 1], shuffled[engine() % i]);
  return {forward, backward, jumps, ahead, shuffled};
}

const char* orderName(size_t order) {
  static const char* const names[] = {"in order", "backwards", "after jumps", "jumps ahead",
                                      "shuffled"};
  return names[order];
}

// Alpha of a three-channel picture is not compared: the host drops it.
Frame comparable(const Picture& picture, int channels) {
  Frame frame = picture.pixels;
  if (channels == 3)
    for (RGBA& pixel : frame) pixel[3] = 255;
  return frame;
}

std::vector<Frame> inOrder(const Bytes& gif, const std::string& model) {
  OpenGif open(gif, model);
  std::vector<Frame> frames;
  for (int f = 1; f <= open->lastFrame(); ++f)
    frames.push_back(comparable(open.frame(f), open->channels()));
  return frames;
}

// Each order on a fresh reader gives exactly the frames expected.
void expectEveryOrder(const Bytes& gif, const std::string& model,
                      const std::vector<Frame>& expected) {
  const std::vector<std::vector<int>> all = orders(int(expected.size()));
  for (size_t o = 0; o < all.size(); ++o) {
    OpenGif open(gif, model);
    ASSERT_EQ(open->lastFrame(), int(expected.size()));
    for (int f : all[o]) {
      const Frame got = comparable(open.frame(f), open->channels());
      const Frame& want = expected[size_t(f - 1)];
      const auto differs = std::mismatch(got.begin(), got.end(), want.begin()).first;
      ASSERT_TRUE(differs == got.end()) << model << ", " << orderName(o) << ": frame " << f
                                        << " first differs at pixel " << (differs - got.begin());
    }
  }
}

std::vector<Frame> giflibFrames(const Bytes& gif, int channels) {
  const OracleAnimation oracle = compositeWithGiflib(gif);
  EXPECT_TRUE(oracle.ok) << oracle.error;
  std::vector<Frame> frames;
  for (const auto& pixels : oracle.frames) {
    Frame frame(pixels.begin(), pixels.end());
    if (channels == 3)
      for (RGBA& pixel : frame) pixel[3] = 255;
    frames.push_back(frame);
  }
  return frames;
}

int channelsOf(const Bytes& gif, const std::string& model) {
  OpenGif open(gif, model);
  return open->channels();
}

const Bytes kGlobal = compositingGlobalPalette();
const Bytes kLocal = compositingLocalPalette();
constexpr int T = 7;

class GeneratedAnimations : public ::testing::TestWithParam<RandomGif> {};

TEST_P(GeneratedAnimations, StandardMatchesGiflibInEveryOrder) {
  const Bytes& gif = GetParam().bytes;
  expectEveryOrder(gif, "standard", giflibFrames(gif, channelsOf(gif, "standard")));
}

TEST_P(GeneratedAnimations, IndexedGivesEveryOrderTheFramesOfReadingInOrder) {
  const Bytes& gif = GetParam().bytes;
  expectEveryOrder(gif, "", inOrder(gif, ""));
}

INSTANTIATE_TEST_SUITE_P(Generated, GeneratedAnimations,
                         ::testing::ValuesIn(randomDisposalAnimations()),
                         [](const ::testing::TestParamInfo<RandomGif>& info) {
                           return info.param.name;
                         });

// The screen-recorder animations of the differential tests, in both models.
TEST(FrameOrder, RecorderAnimationsAreTheSameInEveryOrder) {
  for (const RandomGif& file : randomAnimations()) {
    SCOPED_TRACE(file.name);
    expectEveryOrder(file.bytes, "", inOrder(file.bytes, ""));
    expectEveryOrder(file.bytes, "standard",
                     giflibFrames(file.bytes, channelsOf(file.bytes, "standard")));
  }
}

// Many frames, so that snapshots are taken and replays start from them.
TEST(FrameOrder, LongAnimationsAreTheSameInEveryOrder) {
  GifWriter gif;
  gif.header().screen(16, 8, kGlobal, 2, 0);
  for (int k = 0; k < 200; ++k) {
    const int disposal = k % 8;
    Bytes patch(6, uint8_t(k % 7));
    patch[size_t(k % 6)] = T;
    gif.gce(disposal, k % 3 != 0, T).image(k % 13, k % 7, 3, 2, 3, patch);
  }
  const Bytes bytes = gif.trailer().bytes();
  expectEveryOrder(bytes, "", inOrder(bytes, ""));
  expectEveryOrder(bytes, "standard", giflibFrames(bytes, channelsOf(bytes, "standard")));
}

// An image placed over the whole screen whose data ends early replaces only
// what it reached: frames after it are replayed from further back.
TEST(FrameOrder, AnImageWhoseDataEndsEarlyDoesNotStartAReplay) {
  GifWriter gif;
  gif.header().screen(4, 1, greyPalette(256), 7);
  gif.image(0, 0, 4, 1, 8, {1, 2, 3, 4});
  gif.image(0, 0, 4, 1, 8, {9, 9, 9, 9});
  gif.descriptor(0, 0, 4, 1, false).codes(8, {256, 5, 5, 257});  // two of four pixels
  gif.image(3, 0, 1, 1, 8, {6});
  const Bytes bytes = gif.trailer().bytes();
  for (const char* model : {"", "standard"}) {
    const std::vector<Frame> frames = inOrder(bytes, model);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[2][2][0], 9) << model;  // image 1 shows past image 2's end
    expectEveryOrder(bytes, model, frames);
  }
}

// The last image ends in its local table, so it writes nothing and leaves the
// palette as image 1 set it: the palette is part of what a replay restores.
TEST(FrameOrder, AnImageCutShortInItsTableShowsThePaletteBeforeIt) {
  Bytes reds;
  for (int i = 0; i < 8; ++i) reds.insert(reds.end(), {uint8_t(100 + i), 0, 0});
  GifWriter gif;
  gif.header().screen(4, 1, greyPalette(8), 2);
  gif.image(0, 0, 4, 1, 3, {1, 2, 3, 4});
  gif.image(1, 0, 1, 1, 3, {5}, false, reds, 2);
  gif.descriptor(2, 0, 1, 1, false, reds, 2);
  Bytes bytes = gif.bytes();
  bytes.resize(bytes.size() - 10);  // into the table
  for (const char* model : {"", "standard"}) {
    const std::vector<Frame> frames = inOrder(bytes, model);
    ASSERT_EQ(frames.size(), 3u);
    expectEveryOrder(bytes, model, frames);
  }
}

// Indexed model: a pixel's alpha is the one the image that wrote it gave it,
// kept under "keep" and for pixels no image wrote (the background, as the
// first frame has it). The screen's background index 5 is image 0's
// transparent index; image 1 makes 6 transparent and keeps what is under its
// 6s, image 2 has none and writes a 5.
TEST(PixelAlpha, StaysWithTheImageThatWroteThePixel) {
  GifWriter gif;
  gif.header().screen(4, 1, greyPalette(256), 7, 5);
  gif.gce(1, true, 5).image(0, 0, 2, 1, 8, {5, 6});
  gif.gce(1, true, 6).image(1, 0, 2, 1, 8, {6, 6});
  gif.gce(0, false, 0).image(3, 0, 1, 1, 8, {5});
  const Bytes bytes = gif.trailer().bytes();
  struct Step {
    int frame;
    Bytes indices;
    Bytes alpha;
  };
  const Step steps[] = {
      {1, {5, 6, 5, 5}, {0, 255, 0, 0}},
      {2, {5, 6, 5, 5}, {0, 255, 0, 0}},
      {3, {5, 6, 5, 5}, {0, 255, 0, 255}},
  };
  for (int pass = 0; pass < 2; ++pass) {
    OpenGif open(bytes);
    for (int s = 0; s < 3; ++s) {
      const Step& step = steps[pass == 0 ? s : 2 - s];
      const Picture picture = open.frame(step.frame);
      Bytes alpha;
      for (const RGBA& pixel : picture.pixels) alpha.push_back(pixel[3]);
      EXPECT_EQ(picture.reds(), step.indices) << "frame " << step.frame;
      EXPECT_EQ(alpha, step.alpha) << "frame " << step.frame;
    }
  }
}

struct AlphaStep {
  int frame;
  Bytes indices;
  Bytes alpha;
};

// Reads the steps in order, then backwards from a fresh open: what a frame
// shows does not depend on the frame read before it.
void expectSteps(const Bytes& bytes, const std::vector<AlphaStep>& steps, const char* what) {
  for (int pass = 0; pass < 2; ++pass) {
    OpenGif open(bytes);
    for (size_t s = 0; s < steps.size(); ++s) {
      const AlphaStep& step = steps[pass == 0 ? s : steps.size() - 1 - s];
      const Picture picture = open.frame(step.frame);
      Bytes alpha;
      for (const RGBA& pixel : picture.pixels) alpha.push_back(pixel[3]);
      EXPECT_EQ(picture.reds(), step.indices) << what << ", frame " << step.frame;
      EXPECT_EQ(alpha, step.alpha) << what << ", frame " << step.frame;
    }
  }
}

// After an image disposed to the background (2), a later image's transparent
// pixel takes the background index, and its alpha is that index's: opaque
// unless the background index is the later image's transparent one. The
// transparent indices differ (9, then 6 or 5), so each pixel has its own alpha.
TEST(PixelAlpha, UnderDisposalToBackgroundFollowsTheBackgroundIndex) {
  for (int laterTransparent : {6, 5}) {
    GifWriter gif;
    gif.header().screen(2, 1, greyPalette(256), 7, /*background=*/5);
    gif.gce(2, true, 9).image(0, 0, 2, 1, 8, {1, 2});
    gif.gce(0, true, laterTransparent).image(0, 0, 2, 1, 8, {uint8_t(laterTransparent), 3});
    const uint8_t backgroundAlpha = laterTransparent == 5 ? 0 : 255;
    expectSteps(gif.trailer().bytes(),
                {{1, {1, 2}, {255, 255}}, {2, {5, 3}, {backgroundAlpha, 255}}},
                laterTransparent == 5 ? "background index transparent" : "background opaque");
  }
}

// Two frames whose transparent indices differ (7, then 8), the second
// keeping what is under its 8s: each kept pixel keeps the alpha the first
// image gave it, transparent (its 7) or opaque (its 2).
TEST(PixelAlpha, KeptPixelsOfTwoFramesWithDifferentTransparentIndices) {
  GifWriter gif;
  gif.header().screen(3, 1, greyPalette(256), 7, /*background=*/0);
  gif.gce(1, true, 7).image(0, 0, 3, 1, 8, {7, 2, 3});
  gif.gce(0, true, 8).image(0, 0, 3, 1, 8, {8, 8, 4});
  expectSteps(gif.trailer().bytes(), {{1, {7, 2, 3}, {0, 255, 255}}, {2, {7, 2, 4}, {0, 255, 255}}},
              "two frames");
}

TEST(StandardModel, FixturesMatchGiflibInEveryOrder) {
  for (const CompositingFixture& fixture : compositingFixtures()) {
    SCOPED_TRACE(fixture.name);
    const int channels = channelsOf(fixture.bytes, "standard");
    expectEveryOrder(fixture.bytes, "standard", giflibFrames(fixture.bytes, channels));
  }
}

// A first image over the whole screen is held as its indices until a second
// image is drawn: the frames are giflib's whatever comes after it, and one
// that turns out not to write every pixel is drawn again as colours.
TEST(StandardModel, AFirstImageOverTheScreenMatchesGiflibInEveryOrder) {
  const Bytes twelve = {1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5};
  Bytes twenty(20);
  for (size_t p = 0; p < twenty.size(); ++p) twenty[p] = uint8_t(p % 7);
  const Bytes local = {255, 0, 0, 0, 0, 255};
  struct Case {
    const char* name;
    GifWriter gif;
  };
  std::vector<Case> cases;
  const auto add = [&](const char* name) -> GifWriter& {
    cases.push_back({name, GifWriter()});
    cases.back().gif.header().screen(4, 3, kGlobal, 2, 0);
    return cases.back().gif;
  };
  add("a still").image(0, 0, 4, 3, 3, twelve);
  add("an interlaced still").image(0, 0, 4, 3, 3, interlaceRows(twelve, 4, 3), true);
  add("a still with transparent pixels").gce(0, true, 2).image(0, 0, 4, 3, 3, twelve);
  add("transparent pixels, then an image sharing the table")
      .gce(1, true, 2)
      .image(0, 0, 4, 3, 3, twelve)
      .gce(1, true, 5)
      .image(0, 0, 4, 1, 3, {2, 5, 2, 1});
  add("a still wider and taller than the screen").image(0, 0, 5, 4, 3, twenty);
  add("then an image with its own table")
      .image(0, 0, 4, 3, 3, twelve)
      .image(1, 1, 2, 1, 3, {0, 1}, false, local, 0);
  add("then disposal 2 and a transparent image")
      .gce(2, false, 0)
      .image(0, 0, 4, 3, 3, twelve)
      .gce(0, true, T)
      .image(0, 0, 2, 2, 3, {T, 1, 2, T});
  add("then disposal 3 twice")
      .gce(3, false, 0)
      .image(0, 0, 4, 3, 3, twelve)
      .gce(3, false, 0)
      .image(1, 0, 2, 2, 3, {6, 6, 6, 6})
      .image(2, 1, 2, 2, 3, {5, 5, 5, 5});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.gif.trailer().bytes();
    expectEveryOrder(bytes, "standard", giflibFrames(bytes, channelsOf(bytes, "standard")));
  }
}

// giflib refuses a damaged image: its first two pixels are drawn, the rest
// transparent, whether or not an image follows.
TEST(StandardModel, AnOpaqueFirstImageWhoseDataEndsEarlyLeavesTheRestTransparent) {
  for (const bool followed : {false, true}) {
    GifWriter gif;
    gif.header().screen(4, 3, kGlobal, 2, 0).descriptor(0, 0, 4, 3, false).codes(3, {8, 1, 2, 9});
    if (followed) gif.image(3, 2, 1, 1, 3, {4});
    const Bytes bytes = gif.trailer().bytes();
    const std::vector<Frame> frames = inOrder(bytes, "standard");
    ASSERT_EQ(frames.size(), followed ? 2u : 1u);
    EXPECT_EQ(frames[0][0], (RGBA{200, 30, 30, 255})) << "followed " << followed;
    EXPECT_EQ(frames[0][1], (RGBA{30, 200, 30, 255})) << "followed " << followed;
    for (size_t p = 2; p < 12; ++p) EXPECT_EQ(frames[0][p][3], 0) << "pixel " << p;
    if (followed) EXPECT_EQ(frames[1][11], (RGBA{200, 200, 30, 255}));
    expectEveryOrder(bytes, "standard", frames);
  }
}

TEST(StandardModel, DeclaresThreeChannelsOnlyWhenEveryFrameIsOpaque) {
  struct Case {
    const char* name;
    GifWriter gif;
    int channels;
  };
  std::vector<Case> cases;
  const auto add = [&](const char* name, int channels) -> GifWriter& {
    cases.push_back({name, GifWriter(), channels});
    cases.back().gif.header().screen(2, 1, kGlobal, 2, 0);
    return cases.back().gif;
  };
  add("full opaque images", 3).image(0, 0, 2, 1, 3, {1, 2}).image(1, 0, 1, 1, 3, {3});
  add("an opaque interlaced still", 3).image(0, 0, 2, 1, 3, {1, 2}, true);
  add("transparent pixels over an opaque screen", 3)
      .image(0, 0, 2, 1, 3, {1, 2})
      .gce(0, true, T)
      .image(0, 0, 2, 1, 3, {T, 3});
  add("first image not covering", 4).image(0, 0, 1, 1, 3, {1});
  add("first image transparent", 4).gce(0, true, T).image(0, 0, 2, 1, 3, {1, 2});
  add("disposal 2", 4).gce(2, false, 0).image(0, 0, 2, 1, 3, {1, 2}).image(0, 0, 1, 1, 3, {3});
  add("restore after the first image", 4)
      .gce(3, false, 0)
      .image(0, 0, 2, 1, 3, {1, 2})
      .image(0, 0, 1, 1, 3, {3});
  for (Case& c : cases) {
    const Bytes bytes = c.gif.trailer().bytes();
    EXPECT_EQ(channelsOf(bytes, "standard"), c.channels) << c.name;
    EXPECT_EQ(channelsOf(bytes, "indexed"), channelsOf(bytes, "")) << c.name;
  }
}

// The indexed model names the hint whose frames may differ, from the scan;
// the standard model names none.
TEST(Hints, FilesWhoseFramesCanDifferSuggestTheStandardModel) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool differ;
  };
  const auto two = [](int disposal, bool transparency, const Bytes& local) {
    GifWriter gif;
    gif.header().screen(2, 1, kGlobal, 2, 0);
    gif.gce(disposal, false, 0).image(0, 0, 2, 1, 3, {1, 2});
    gif.gce(0, transparency, T).image(1, 0, 1, 1, 3, {3}, false, local, local.empty() ? 0 : 2);
    return gif.trailer().bytes();
  };
  GifWriter partial;
  partial.header().screen(2, 1, kGlobal, 2, 0).image(0, 0, 1, 1, 3, {1});
  // A second image 1 x 1 on the 2 x 2 screen, at (left, 0), with pixels.
  const auto later = [](int left, const Bytes& pixels) {
    GifWriter gif;
    gif.header().screen(2, 2, kGlobal, 2, 0).image(0, 0, 2, 2, 3, {1, 2, 3, 4});
    gif.descriptor(left, 0, 1, 1, false).pixels(3, pixels);
    return gif.trailer().bytes();
  };
  GifWriter interlacedStill;
  interlacedStill.header().screen(2, 4, kGlobal, 2, 0);
  interlacedStill.image(0, 0, 2, 4, 3, {1, 2, 3, 4, 5, 6, 7, 1}, true);
  const Case cases[] = {
      {"full frames, disposal 0 and 1", two(1, false, {}), false},
      {"a transparent colour", two(0, true, {}), true},
      {"a local table", two(0, false, kLocal), true},
      {"disposal 2 before an image", two(2, false, {}), true},
      {"disposal 3 before an image", two(3, false, {}), true},
      {"a first image that leaves background", partial.trailer().bytes(), true},
      {"an opaque interlaced still that covers the screen", interlacedStill.trailer().bytes(),
       false},
      {"a later image inside the screen", later(0, {5}), false},
      {"a later image past the right edge", later(2, {5}), true},
      {"a later image whose data runs on past its last row", later(0, {5, 6}), true},
  };
  for (const Case& c : cases) {
    for (const char* model : {"", "indexed", "standard"}) {
      OpenGif open(c.bytes, model);
      const auto& items = open->metaData().items();
      const auto found = items.find("suggest/compositing");
      const bool expected = c.differ && std::string(model) != "standard";
      EXPECT_EQ(found != items.end(), expected) << c.name << ", " << model;
      if (found != items.end()) {
        EXPECT_EQ(found->second, "standard") << c.name;
      }
    }
  }
}

// An index past a short local table is black and opaque, as past a short
// global one, in both models: the global table's colour is not the image's.
TEST(BothModels, AnIndexPastAShortLocalTableIsBlack) {
  GifWriter gif;
  gif.header().screen(3, 1, kGlobal, 2, 0);
  const Bytes blueRed = paletteOf({{0, 0, 255}, {255, 0, 0}});
  gif.image(0, 0, 3, 1, 3, {0, 1, 3}, false, blueRed, 0).trailer();
  const std::vector<Frame> giflib = giflibFrames(gif.bytes(), 3);
  ASSERT_EQ(giflib.size(), 1u);
  EXPECT_EQ(giflib[0][2], (RGBA{0, 0, 0, 255}));
  for (const char* model : {"indexed", "standard"}) {
    OpenGif open(gif.bytes(), model);
    EXPECT_EQ(comparable(open.frame(1), open->channels()), giflib[0]) << model;
  }
}

// An interlaced image running past the bottom of the screen keeps the rows of
// every pass that land on it, in both models and as giflib draws them, as
// the first image or over another.
TEST(BothModels, AnInterlacedImagePastTheBottomKeepsEveryPass) {
  const Bytes tall = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 1, 1, 2, 2};  // 2 x 9
  GifWriter over;
  over.header().screen(2, 4, kGlobal, 2, 0).image(0, 0, 2, 4, 3, Bytes(8, 7));
  over.image(0, 0, 2, 9, 3, tall, true).trailer();
  GifWriter first;
  first.header().screen(2, 4, kGlobal, 2, 0).image(0, 0, 2, 9, 3, tall, true).trailer();
  for (const GifWriter* gif : {&over, &first}) {
    const std::vector<Frame> giflib = giflibFrames(gif->bytes(), 3);
    const Frame& last = giflib.back();
    EXPECT_EQ(last[6], (RGBA{200, 200, 30, 255})) << "screen row 3 shows image row 3";
    for (const char* model : {"indexed", "standard"}) {
      EXPECT_EQ(channelsOf(gif->bytes(), model), 3) << model;
      EXPECT_EQ(inOrder(gif->bytes(), model), giflib) << model;
    }
  }
}

TEST(Hints, TheGifFormatDeclaresCompositing) {
  Plugins::load();
  const Reader::Hint* compositing = nullptr;
  for (const Plugins::Format& format : Plugins::formats())
    if (format.name == "gif")
      for (const Reader::Hint* h = format.description->hints; h && h->name; ++h)
        if (std::string(h->name) == "compositing") compositing = h;
  ASSERT_NE(compositing, nullptr);
  std::vector<std::string> values;
  for (const char* const* v = compositing->values; *v; ++v) values.push_back(*v);
  EXPECT_EQ(values, (std::vector<std::string>{"indexed", "standard"}));
}

TEST(Hints, UnknownNamesAndValuesAreRefusedBeforeTheFileIsRead) {
  const struct {
    const char* name;
    const char* value;
    const char* message;
  } cases[] = {
      {"nosuchhint", "1", "no reader accepts the hint \"nosuchhint\""},
      {"compositing", "browser",
       "the hint \"compositing\" takes indexed, standard, not \"browser\""},
  };
  GifWriter gif;
  gif.header().screen(1, 1, greyPalette(2), 0).image(0, 0, 1, 1, 2, {1}).trailer();
  TempFile file(gif.bytes());
  for (const auto& c : cases) {
    ReadOptions options;
    options.hints[c.name] = c.value;
    try {
      Read read(file.path(), options);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // A missing file with a bad hint is a usage error first.
  ReadOptions options;
  options.hints["nosuchhint"] = "1";
  EXPECT_THROW(Read("/nonexistent/file.gif", options), UsageError);
}

// A host that passes no hint gets the reader's own model: the frames of
// reading with no hint are those of "indexed", and differ from "standard" on
// fixtures where the models differ. Programs for people choose standard
// themselves.
TEST(Hints, WithoutTheHintTheHostGetsTheIndexedModel) {
  int differing = 0;
  for (const CompositingFixture& fixture : compositingFixtures()) {
    SCOPED_TRACE(fixture.name);
    const std::vector<Frame> unhinted = inOrder(fixture.bytes, "");
    EXPECT_TRUE(unhinted == inOrder(fixture.bytes, "indexed"));
    if (unhinted != inOrder(fixture.bytes, "standard")) ++differing;
  }
  EXPECT_GT(differing, 0);
}

}  // namespace
}  // namespace giftest
