// Writes examples/sample.gif: a ball bouncing across a meadow, 64 x 40, eight
// frames. The first frame is the whole picture with the global palette; every
// later one is a patch over just the pixels that change, with its own local
// palette (the ball changes colour) and transparent pixels wherever the
// picture stays as it was, composited under disposal 1 ("keep"). The rounded
// corners are transparent. Everything is integer arithmetic, so the bytes are
// the same on every machine.
//
//   make_sample_gif OUTPUT.gif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "GifWriter.h"

namespace {

using giftest::Bytes;

constexpr int kWidth = 64;
constexpr int kHeight = 40;
constexpr int kFrames = 8;
constexpr int kDelay = 10;  // hundredths of a second
constexpr int kPaletteEntries = 16;
constexpr int kMinCodeSize = 4;  // for 16 entries

// Palette indices.
enum : uint8_t {
  kClear = 0,  // the transparent index
  kSkyHigh,
  kSkyLow,
  kGrass,
  kGrassDark,
  kBall,
  kBallLight,
  kShadow,
  kSun,
  kBallEdge,
};

constexpr int kGroundTop = 30;
constexpr int kBallRadius = 5;
constexpr int kCornerRadius = 6;
constexpr int kBounce[4] = {0, 12, 17, 12};  // ball height over the ground, per frame
constexpr uint8_t kBallColours[kFrames][3] = {
    {220, 60, 50},  {235, 120, 40}, {240, 190, 40}, {120, 200, 60},
    {50, 170, 200}, {70, 90, 220},  {150, 70, 210}, {210, 60, 150},
};

Bytes paletteWithBall(int frame) {
  Bytes rgb = giftest::paletteOf({
      {0, 0, 0},        // kClear
      {110, 170, 230},  // kSkyHigh
      {160, 205, 240},  // kSkyLow
      {70, 160, 60},    // kGrass
      {50, 125, 45},    // kGrassDark
      {0, 0, 0},        // kBall, set below
      {255, 235, 225},  // kBallLight
      {40, 90, 35},     // kShadow
      {250, 215, 80},   // kSun
      {90, 30, 30},     // kBallEdge
  });
  rgb.resize(3 * kPaletteEntries, 0);
  for (int c = 0; c < 3; ++c) rgb[3 * kBall + c] = kBallColours[frame][c];
  return rgb;
}

bool insideCircle(int x, int y, int cx, int cy, int r) {
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

bool outsideRoundedCorners(int x, int y) {
  const int r = kCornerRadius;
  const int cx = x < r ? r : x >= kWidth - r ? kWidth - 1 - r : x;
  const int cy = y < r ? r : y >= kHeight - r ? kHeight - 1 - r : y;
  return !insideCircle(x, y, cx, cy, r);
}

uint8_t pixelAt(int frame, int x, int y) {
  if (outsideRoundedCorners(x, y)) return kClear;
  const int ballX = 10 + 6 * frame;
  const int height = kBounce[frame % 4];
  const int ballY = kGroundTop - kBallRadius - height;
  if (insideCircle(x, y, ballX, ballY, kBallRadius)) {
    if (insideCircle(x, y, ballX - 2, ballY - 2, 1)) return kBallLight;
    if (!insideCircle(x, y, ballX, ballY, kBallRadius - 1)) return kBallEdge;
    return kBall;
  }
  if (y >= kGroundTop) {
    // The shadow shrinks as the ball rises.
    const int half = kBallRadius - height / 5;
    if (y <= kGroundTop + 1 && x >= ballX - half && x <= ballX + half) return kShadow;
    return (x + 2 * y) / 4 % 2 ? kGrass : kGrassDark;
  }
  if (insideCircle(x, y, 52, 9, 5)) return kSun;
  return y < 15 ? kSkyHigh : kSkyLow;
}

Bytes picture(int frame) {
  Bytes pixels(size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) pixels[size_t(y) * kWidth + x] = pixelAt(frame, x, y);
  return pixels;
}

// The smallest rectangle holding every pixel that differs between two frames,
// with the new frame's indices there and the transparent index elsewhere.
struct Patch {
  int left = kWidth, top = kHeight, right = -1, bottom = -1;
  Bytes pixels;
};

Patch patchBetween(const Bytes& before, const Bytes& after) {
  Patch patch;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const size_t i = size_t(y) * kWidth + x;
      if (before[i] == after[i]) continue;
      patch.left = std::min(patch.left, x);
      patch.right = std::max(patch.right, x);
      patch.top = std::min(patch.top, y);
      patch.bottom = std::max(patch.bottom, y);
    }
  for (int y = patch.top; y <= patch.bottom; ++y)
    for (int x = patch.left; x <= patch.right; ++x) {
      const size_t i = size_t(y) * kWidth + x;
      patch.pixels.push_back(before[i] == after[i] ? uint8_t(kClear) : after[i]);
    }
  return patch;
}

Bytes sampleGif() {
  const int sizeCode = giftest::sizeCodeFor(kPaletteEntries);
  giftest::GifWriter gif;
  gif.header("GIF89a").screen(kWidth, kHeight, paletteWithBall(0), sizeCode, kSkyHigh);
  const std::string loop = "NETSCAPE2.0";
  gif.extension(0xFF, {Bytes(loop.begin(), loop.end()), {1, 0, 0}});  // loop for ever
  gif.comment("caldric sample: a bouncing ball");

  Bytes shown = picture(0);
  gif.gce(1, true, kClear, kDelay).image(0, 0, kWidth, kHeight, kMinCodeSize, shown);
  for (int frame = 1; frame < kFrames; ++frame) {
    const Bytes next = picture(frame);
    const Patch patch = patchBetween(shown, next);
    gif.gce(1, true, kClear, kDelay)
        .image(patch.left, patch.top, patch.right - patch.left + 1, patch.bottom - patch.top + 1,
               kMinCodeSize, patch.pixels, false, paletteWithBall(frame), sizeCode);
    shown = next;
  }
  gif.trailer();
  return gif.bytes();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_gif OUTPUT.gif\n");
    return 2;
  }
  const Bytes bytes = sampleGif();
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_sample_gif: %s: cannot write\n", argv[1]);
    return 1;
  }
  return 0;
}
