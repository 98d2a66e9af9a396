// Random images checked against a model of the placement rules, written here
// pixel by pixel: linear canvas positions (rows past the right edge continue
// on the next canvas row), interlaced row order, data past the last row
// starting again at the top (with the last pass's step when interlaced),
// nothing at or past the canvas end (rows of an interlaced image's earlier
// passes that fall there are dropped, and its later passes go on above
// them), and the transparency rule of the
// disposal in force. Long repeated strings, full-width images and data that
// wraps are common here, since the decoder takes short cuts for those.

#include <gtest/gtest.h>

#include <random>

#include "Harness.h"
#include "support/GifWriter.h"

namespace robustness {
namespace {

using namespace Caldric::Image;
using giftest::Bytes;
using giftest::GifWriter;

struct Placement {
  int left, top, width, height;
  bool interlaced;
};

// Writes the stream of indices onto the canvas by the rules, one pixel at a time.
// keepTransparent: pixels equal to transparent leave the canvas alone;
// backgroundTransparent: they write the background index.
void modelWrite(std::vector<uint8_t>& canvas, int canvasWidth, const Placement& p,
                const Bytes& stream, bool keepTransparent, bool backgroundTransparent,
                int transparent, uint8_t background) {
  static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
  int row = 0, pass = 0, column = 0;
  for (uint8_t index : stream) {
    const int64_t pos = int64_t(p.top + row) * canvasWidth + p.left + column;
    if (pos >= int64_t(canvas.size())) {
      // Rows of an interlaced image's earlier passes past the end are dropped.
      if (!p.interlaced || pass == 3) return;
    } else if (keepTransparent && index == transparent) {
    } else if (backgroundTransparent && index == transparent) {
      canvas[size_t(pos)] = background;
    } else {
      canvas[size_t(pos)] = index;
    }
    if (++column < p.width) continue;
    column = 0;
    if (!p.interlaced) {
      ++row;
    } else {
      row += step[pass];
      while (row >= p.height && pass < 3) row = start[++pass];
    }
    if (row >= p.height) row = 0;
  }
}

class Dice {
 public:
  explicit Dice(uint32_t seed) : engine_(seed) {}
  int between(int lo, int hi) { return lo + int(engine_() % uint32_t(hi - lo + 1)); }

 private:
  std::mt19937 engine_;
};

// Mostly repetitive: runs, short periods and copies of earlier stretches give
// long LZW strings.
Bytes randomStream(Dice& dice, size_t count, int colours, int longestRun) {
  Bytes out;
  while (out.size() < count) {
    switch (dice.between(0, 3)) {
      case 0:
        out.insert(out.end(), size_t(dice.between(1, longestRun)),
                   uint8_t(dice.between(0, colours - 1)));
        break;
      case 1: {
        const int period = dice.between(1, 5), repeats = dice.between(1, 20);
        const size_t base = out.size();
        for (int i = 0; i < period; ++i) out.push_back(uint8_t(dice.between(0, colours - 1)));
        for (int r = 1; r < repeats; ++r)
          for (int i = 0; i < period; ++i) out.push_back(out[base + size_t(i)]);
        break;
      }
      case 2:
        if (!out.empty()) {
          const size_t from = size_t(dice.between(0, int(out.size()) - 1));
          const size_t n = std::min(out.size() - from, size_t(dice.between(1, 60)));
          for (size_t i = 0; i < n; ++i) out.push_back(out[from + i]);
        }
        break;
      default:
        out.push_back(uint8_t(dice.between(0, colours - 1)));
    }
  }
  out.resize(count);
  return out;
}

Placement randomPlacement(Dice& dice, int canvasWidth, int canvasHeight) {
  Placement p;
  switch (dice.between(0, 3)) {
    case 0:  // the whole screen: rows follow each other on the canvas
      p = {0, 0, canvasWidth, canvasHeight, false};
      break;
    case 1:  // inside the screen
      p.left = dice.between(0, canvasWidth - 1);
      p.top = dice.between(0, canvasHeight - 1);
      p.width = dice.between(1, canvasWidth - p.left);
      p.height = dice.between(1, canvasHeight - p.top);
      break;
    default:  // anywhere, past the edges too
      p.left = dice.between(0, canvasWidth + 2);
      p.top = dice.between(0, canvasHeight);
      p.width = dice.between(1, 2 * canvasWidth);
      p.height = dice.between(1, 2 * canvasHeight);
  }
  p.interlaced = dice.between(0, 2) == 0;
  return p;
}

// Frame f as colour indices, top row first: the red byte of a grey ramp of 256.
std::vector<uint8_t> indicesOf(Read& read) {
  const int width = read.width(), height = read.height();
  std::vector<uint8_t> out(size_t(width) * size_t(height));
  Row row(width, ChannelSet{Chan_Red});
  for (int y = 0; y < height; ++y) {
    read.fillRow(y, ChannelSet{Chan_Red}, row);
    for (int x = 0; x < width; ++x)
      out[size_t(height - 1 - y) * size_t(width) + size_t(x)] =
          read.lut().to_byte(Chan_Red, row[Chan_Red][x]);
  }
  return out;
}

struct Sizes {
  int minCanvasWidth, maxCanvasWidth;
  int minCanvasHeight, maxCanvasHeight;
  int longestRun;
};

// One random file of two images: empty when both frames come out as the
// model has them, else what differs.
std::string checkRandomFile(Dice& dice, const Sizes& sizes) {
  const int canvasWidth = dice.between(sizes.minCanvasWidth, sizes.maxCanvasWidth);
  const int canvasHeight = dice.between(sizes.minCanvasHeight, sizes.maxCanvasHeight);
  const int minCodeSize = dice.between(2, 8);
  const int colours = std::min(256, 1 << minCodeSize);
  const uint8_t background = uint8_t(dice.between(0, 255));
  // Graphic control: none, transparency with disposal 0 (plain writes),
  // 1 (keep) or 2 (background), the same before both images.
  const int control = dice.between(0, 3);
  const bool transparency = control > 0;
  const int disposal = control - 1;
  const int transparent = dice.between(0, colours - 1);

  GifWriter gif;
  gif.header().screen(canvasWidth, canvasHeight, giftest::greyPalette(256), 7, background);
  std::vector<uint8_t> model(size_t(canvasWidth) * size_t(canvasHeight), background);
  std::vector<std::vector<uint8_t>> expected;
  for (int image = 0; image < 2; ++image) {
    const Placement p = randomPlacement(dice, canvasWidth, canvasHeight);
    // From half the image's pixels to three times as many: short data, and
    // data that wraps to the top.
    const size_t pixels = size_t(p.width) * size_t(p.height);
    const size_t count = size_t(dice.between(int(pixels / 2) + 1, int(3 * pixels)));
    const Bytes stream = randomStream(dice, count, colours, sizes.longestRun);
    if (transparency) gif.gce(disposal, true, transparent);
    gif.descriptor(p.left, p.top, p.width, p.height, p.interlaced).pixels(minCodeSize, stream);
    // The first image goes down at construction, before any disposal is in
    // force; the second under the disposal of the extensions.
    const bool rule = transparency && image == 1;
    modelWrite(model, canvasWidth, p, stream, rule && disposal == 1, rule && disposal == 2,
               transparent, background);
    expected.push_back(model);
  }
  gif.trailer();

  MemFile file(gif.bytes());
  Read read(file.path(), ReadOptions{Lut::linear});
  for (int frame = 1; frame <= 2; ++frame) {
    read.prepareFrame(frame);
    if (indicesOf(read) != expected[size_t(frame) - 1])
      return "frame " + std::to_string(frame) + " of a " + std::to_string(canvasWidth) + " x " +
             std::to_string(canvasHeight) + " screen, control " + std::to_string(control);
  }
  return "";
}

TEST(PlacementModel, RandomImagesLandWhereTheRulesPutThem) {
  Dice dice(20241222u);
  FaultLog log("small random files");
  for (int n = 0; n < 400; ++n)
    log.add("case " + std::to_string(n), checkRandomFile(dice, {1, 40, 1, 30, 40}));
}

// Images of up to a million pixels with runs of thousands: the decoder hands
// its output to the canvas in stretches of a few hundred kilobytes, and
// strings defined before such a stretch went out are still used after it.
TEST(PlacementModel, LongDataAcrossTheDecodersOutputStretches) {
  Dice dice(7001u);
  FaultLog log("large random files");
  for (int n = 0; n < 6; ++n)
    log.add("case " + std::to_string(n), checkRandomFile(dice, {500, 900, 300, 600, 5000}));
}

}  // namespace
}  // namespace robustness
