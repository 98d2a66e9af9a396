/*
 * Assembles fixed GIF byte streams block by block, as input for tests that cut or corrupt them. A
 * local GifWriter carries each file from header to trailer, so calls stand in file order, and
 * addImage() adds a descriptor with its pixel data. Pixels come from small formulas or from a
 * generator with a constant seed, so repeated calls give identical bytes.
 */
#include "Fixtures.h"

#include <cstdint>
#include <functional>

namespace robustness {

using giftest::Bytes;
using giftest::GifWriter;

namespace {

// Indices of a width x height image, in display order.
Bytes pattern(int width, int height, const std::function<int(int, int)>& index) {
  Bytes out;
  // Rows go top to bottom with x running fastest, so pixel (x, y) lands at y * width + x. The
  // formula must stay within the colours that the image's code size allows.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) out.push_back(uint8_t(index(x, y)));
  return out;
}

// Small fixed-sequence generator, the same on every platform.
class Noise {
 public:
  // The seed must not be zero: shifts and exclusive-ors of zero give zero again, and the sequence
  // would never leave it.
  explicit Noise(uint32_t seed) : state_(seed) {}
  uint8_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    // Drops the seven lowest bits and keeps the next eight, so results span 0 to 255 and serve
    // both as palette bytes and as indices into a 256-entry table.
    return uint8_t(state_ >> 7);
  }
  Bytes bytes(size_t count) {
    Bytes out(count);
    for (auto& b : out) b = next();
    return out;
  }

 private:
  uint32_t state_;
};

// descriptor() + pixels() with a chosen sub-block size; indices in display order.
void addImage(GifWriter& gif, int left, int top, int width, int height, int minCodeSize,
              const Bytes& indices, int blockSize, bool interlaced = false,
              const Bytes& localRgb = {}, int localSizeCode = 0) {
  gif.descriptor(left, top, width, height, interlaced, localRgb, localSizeCode);
  // The descriptor's interlace flag and the row order must agree, so the same argument decides
  // both. Callers pass display order in either case.
  gif.pixels(minCodeSize, interlaced ? giftest::interlaceRows(indices, width, height) : indices,
             blockSize);
}

const Bytes kEightColours = giftest::paletteOf({{0, 0, 0},
                                                {255, 0, 0},
                                                {0, 255, 0},
                                                {0, 0, 255},
                                                {255, 255, 0},
                                                {0, 255, 255},
                                                {255, 0, 255},
                                                {255, 255, 255}});

}  // namespace

Fixture keepTransparent() {
  GifWriter gif;
  gif.header("GIF89a").screen(20, 14, kEightColours, 2, 2);
  gif.comment("robustness fixture");
  const std::string loop = "NETSCAPE2.0";
  gif.extension(0xFF, {Bytes(loop.begin(), loop.end()), Bytes{1, 0, 0}});

  // Sharing one lambda keeps the five control extensions byte for byte the same; index 3 is the
  // transparent one in each.
  const auto control = [&] { gif.gce(1, true, 3, 10); };
  control();
  addImage(gif, 0, 0, 20, 14, 3, pattern(20, 14, [](int x, int y) { return (3 * x + y) % 8; }), 11);
  control();
  // Four entries match size code 1, as 2 << 1 is 4. Index 3 is transparent here too, although the
  // table is local.
  const Bytes local = giftest::paletteOf({{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {1, 2, 3}});
  addImage(gif, 3, 2, 8, 6, 2, pattern(8, 6, [](int x, int y) { return (x + y) % 4; }), 5, false,
           local, 1);
  gif.comment("between the images");
  control();
  addImage(gif, 5, 4, 12, 9, 3, pattern(12, 9, [](int x, int y) { return (x * y + 1) % 8; }), 7,
           true);
  control();
  // Runs past the right edge (and onto the next canvas row) and the bottom.
  addImage(gif, 14, 10, 10, 6, 3, pattern(10, 6, [](int x, int y) { return (x + 2 * y) % 8; }),
           255);
  control();
  // A single pixel in the last column and last row of the 20 x 14 screen.
  addImage(gif, 19, 13, 1, 1, 3, Bytes{5}, 255);
  gif.trailer();
  return {"keep_transparent", gif.bytes(), true};
}

Fixture noExtensions() {
  GifWriter gif;
  const Bytes four = giftest::paletteOf({{0, 0, 0}, {90, 90, 90}, {180, 60, 0}, {255, 255, 255}});
  gif.header("GIF87a").screen(16, 12, four, 1, 1);
  addImage(gif, 0, 0, 16, 12, 2, pattern(16, 12, [](int x, int y) { return (x / 3 + y) % 4; }), 9);
  // x ^ y reaches 7, more than the four global colours offer, so this image brings the eight-entry
  // table and a code size of 3.
  addImage(gif, 2, 3, 10, 7, 3, pattern(10, 7, [](int x, int y) { return (x ^ y) % 8; }), 4, true,
           kEightColours, 2);
  addImage(gif, 11, 7, 5, 5, 2, pattern(5, 5, [](int x, int y) { return (x + y) % 3; }), 255);
  addImage(gif, 0, 11, 16, 1, 2, pattern(16, 1, [](int x, int) { return x % 4; }), 3);
  gif.trailer();
  return {"no_extensions", gif.bytes(), false};
}

Fixture allOnesExtensions() {
  GifWriter gif;
  gif.header("GIF89a").screen(12, 10, giftest::greyPalette(256), 7, 0);
  // Only the four content bytes are FF; the size byte 04 and the terminator 00 keep the block well
  // formed.
  const Bytes allOnes{0x21, 0xF9, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  gif.raw(allOnes);
  // Pixels whose x + y is a multiple of 3 are visible. Their index x * 20 is at most 180 in the
  // top row and 220 at x = 11, so it never meets the transparent 255.
  addImage(gif, 0, 0, 12, 10, 8,
           pattern(12, 10, [](int x, int y) { return (x + y) % 3 ? 255 : x * 20; }), 13);
  gif.comment("all ones");
  gif.raw(allOnes);
  addImage(gif, 2, 1, 6, 6, 8, pattern(6, 6, [](int x, int y) { return x == y ? 255 : 100 + x; }),
           6, true);
  gif.raw(allOnes);
  addImage(gif, 6, 5, 6, 5, 8, pattern(6, 5, [](int x, int) { return x % 2 ? 255 : 7; }), 255);
  gif.trailer();
  return {"all_ones_extensions", gif.bytes(), false};
}

Fixture interlacedNoise() {
  Noise noise(7);
  GifWriter gif;
  // 768 bytes are 256 colours of three bytes. The palette is drawn before the pixels from the same
  // generator, so swapping the two would change the whole file.
  gif.header("GIF89a").screen(64, 48, noise.bytes(768), 7, 9);
  addImage(gif, 0, 0, 64, 48, 8, noise.bytes(64 * 48), 255, true);
  gif.trailer();
  return {"interlaced_noise", gif.bytes(), false};
}

Fixture largeAnimation() {
  Noise noise(11);
  GifWriter gif;
  gif.header("GIF89a").screen(160, 120, noise.bytes(768), 7, 0);
  // Each image is 100 x 80. The second ends exactly at the corner (160, 120), while the last
  // reaches row 150 and so runs 30 rows past the bottom.
  const int places[][2] = {{0, 0}, {60, 40}, {30, 20}, {10, 70}};
  for (const auto& place : places) {
    gif.gce(1, false, 0, 4);
    addImage(gif, place[0], place[1], 100, 80, 8, noise.bytes(100 * 80), 255);
  }
  gif.trailer();
  return {"large_animation", gif.bytes(), true};
}

std::vector<Fixture> allFixtures() {
  return {keepTransparent(), noExtensions(), allOnesExtensions(), interlacedNoise(),
          largeAnimation()};
}

}  // namespace robustness
