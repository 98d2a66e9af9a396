// caldric render and sheet, end to end: fixture GIFs in, files read back with
// libpng and OpenEXR and compared with the pixels the frames should show.

#include <gtest/gtest.h>
#include <half.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "Caldric/Image/LUT.h"
#include "CliSupport.h"
#include "support/IccProfile.h"

namespace {

using namespace clitest;
using Caldric::Image::Channel;
using Caldric::Image::Lut;
using Caldric::Image::LUT;
using giftest::Bytes;
using giftest::GifWriter;

const Bytes kGlobal =
    giftest::paletteOf({{10, 20, 30}, {200, 100, 50}, {0, 255, 128}, {77, 77, 77}});
const Bytes kLocal = giftest::paletteOf({{1, 2, 3}, {250, 240, 230}, {90, 91, 92}, {33, 44, 55}});
constexpr int kTransparent = 3;

// 4 x 2, two frames: the whole picture, then a 2 x 1 patch at (1, 0) with a
// local palette. Disposal 0 throughout, so the patch is written as it is.
Bytes twoFrameGif(bool transparency) {
  GifWriter gif;
  gif.header().screen(4, 2, kGlobal, 1);
  if (transparency) gif.gce(0, true, kTransparent);
  gif.image(0, 0, 4, 2, 2, {0, 1, 2, 3, 3, 2, 1, 0});
  if (transparency) gif.gce(0, true, kTransparent);
  gif.image(1, 0, 2, 1, 2, {1, 3}, false, kLocal, 1);
  return gif.trailer().bytes();
}

Image twoFrameExpected(int frame, bool transparency) {
  if (frame == 1)
    return expectedImage(4, 2, {0, 1, 2, 3, 3, 2, 1, 0}, kGlobal, kTransparent, transparency);
  return expectedImage(4, 2, {0, 1, 3, 3, 3, 2, 1, 0}, kLocal, kTransparent, transparency);
}

std::vector<std::string> withLut(std::vector<std::string> args, const std::string& lut) {
  if (!lut.empty()) args.insert(args.end(), {"--lut", lut});
  return args;
}

// Wide and tall enough that every output goes out in several bands of rows:
// two frames, the second a patch with a local palette and transparent pixels
// composited under disposal 1.
constexpr int kLargeWidth = 2048;
constexpr int kLargeHeight = 1100;

uint8_t largeIndex(int frame, int x, int y) {
  return uint8_t(((x / 7) ^ (y / 5)) + 3 * frame) & 15;
}

Bytes largePalette(int shift) {
  Bytes rgb;
  for (int i = 0; i < 16; ++i)
    rgb.insert(rgb.end(), {uint8_t(16 * i + shift), uint8_t(255 - 13 * i), uint8_t(7 * i * i)});
  return rgb;
}

struct LargeGif {
  Bytes bytes;
  std::vector<uint8_t> frame2;  // canvas indices after frame 2
};

LargeGif largeGif() {
  constexpr int kTransparent = 5;
  std::vector<uint8_t> canvas(size_t(kLargeWidth) * kLargeHeight);
  for (int y = 0; y < kLargeHeight; ++y)
    for (int x = 0; x < kLargeWidth; ++x) canvas[size_t(y) * kLargeWidth + x] = largeIndex(0, x, y);
  GifWriter gif;
  gif.header().screen(kLargeWidth, kLargeHeight, largePalette(0), 3);
  gif.gce(1, true, kTransparent).image(0, 0, kLargeWidth, kLargeHeight, 4, canvas);

  const int left = 100, top = 300, width = 1500, height = 700;
  std::vector<uint8_t> patch;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t index = largeIndex(1, x, y);
      patch.push_back(index);
      if (index != kTransparent) canvas[size_t(top + y) * kLargeWidth + size_t(left + x)] = index;
    }
  gif.gce(1, true, kTransparent)
      .image(left, top, width, height, 4, patch, false, largePalette(1), 3);
  return {gif.trailer().bytes(), canvas};
}

// --- PNG ------------------------------------------------------------------

TEST(CaldricRenderPng, HoldsThePaletteBytesWithEitherTableAndType) {
  for (bool transparency : {true, false}) {
    for (std::string lut : {"", "srgb", "linear"}) {
      for (std::string type : {"", "exact", "rgb"}) {
        SCOPED_TRACE("transparency " + std::to_string(transparency) + ", --lut '" + lut +
                     "', --png-type '" + type + "'");
        TempFolder dir;
        const std::string gif = dir.write("in.gif", twoFrameGif(transparency));
        std::vector<std::string> args =
            withLut({"render", "--compositing", "indexed", gif, "-o", dir / "f.#.png"}, lut);
        if (!type.empty()) args.insert(args.end(), {"--png-type", type});
        const RunResult run = caldric(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // Image 1's local table is a reason the standard model may differ.
        EXPECT_EQ(run.err,
                  "caldric: " + gif + ": hint: frames may differ under --compositing standard\n");
        for (int frame : {1, 2}) {
          const Image png = readPng(dir / ("f." + std::to_string(frame) + ".png"));
          EXPECT_EQ(png.channels, transparency ? 4 : 3);
          EXPECT_EQ(png.palette, type != "rgb");
          EXPECT_TRUE(png == twoFrameExpected(frame, transparency)) << "frame " << frame;
        }
      }
    }
  }
}

// The tests' PNG reader takes only a whole file, framed chunk by chunk: a
// writer that lost its last chunk, or wrote past it, is caught.
TEST(CaldricRenderPng, TheTestsReaderRefusesFilesWhoseChunksAreNotFramed) {
  TempFolder dir;
  const std::string gif = dir.write("in.gif", twoFrameGif(true));
  ASSERT_EQ(
      caldric({"render", "--compositing", "indexed", gif, "-o", dir / "f.#.png", "--frames", "1"})
          .exitCode,
      0);
  const std::string whole = readFile(dir / "f.1.png");
  ASSERT_TRUE(readPng(dir / "f.1.png") == twoFrameExpected(1, true));
  std::string badCrc = whole;
  badCrc[badCrc.size() - 13] ^= 1;  // the last byte of the last IDAT's CRC
  const std::pair<const char*, std::string> damaged[] = {
      {"without IEND", whole.substr(0, whole.size() - 12)},
      {"a byte after IEND", whole + '\0'},
      {"a wrong CRC", badCrc},
      {"cut inside a chunk", whole.substr(0, whole.size() - 20)},
  };
  for (const auto& [what, bytes] : damaged) {
    const std::string path = dir.write("damaged.png", Bytes(bytes.begin(), bytes.end()));
    EXPECT_EQ(readPng(path).width, 0) << what;
  }
}

// A frame of `colours` distinct colours, 13 pixels wide so that packed rows
// end inside a byte, the first colour transparent when asked.
Bytes rampPalette() {
  Bytes palette;
  for (int i = 0; i < 256; ++i)
    palette.insert(palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
  return palette;
}

Bytes coloursGif(int colours, bool transparency, std::vector<uint8_t>& indices) {
  const Bytes palette = rampPalette();
  indices.clear();
  for (int i = 0; i < 13 * 21; ++i) indices.push_back(uint8_t(i * 7 % colours));
  GifWriter gif;
  gif.header().screen(13, 21, palette, 7);
  if (transparency) gif.gce(0, true, 0);
  gif.image(0, 0, 13, 21, 8, indices);
  return gif.trailer().bytes();
}

int pngBitDepth(const std::string& path) { return uint8_t(readFile(path).at(24)); }

TEST(CaldricRenderPng, PaletteFilesAtEveryDepthDecodeToTheRgbFilesBytes) {
  const struct {
    int colours;
    int depth;
  } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 4}, {16, 4}, {17, 8}, {256, 8}};
  for (const auto& c : cases) {
    for (bool transparency : {false, true}) {
      SCOPED_TRACE(std::to_string(c.colours) + " colours, transparency " +
                   std::to_string(transparency));
      TempFolder dir;
      std::vector<uint8_t> indices;
      const std::string gif = dir.write("in.gif", coloursGif(c.colours, transparency, indices));
      ASSERT_EQ(
          caldric({"render", "--compositing", "indexed", gif, "-o", dir / "exact.png"}).exitCode,
          0);
      ASSERT_EQ(caldric({"render", "--compositing", "indexed", gif, "-o", dir / "rgb.png",
                         "--png-type", "rgb"})
                    .exitCode,
                0);
      // The linear table turns bytes into other floats; the same bytes come back.
      ASSERT_EQ(caldric({"render", "--compositing", "indexed", gif, "-o", dir / "linear.png",
                         "--lut", "linear"})
                    .exitCode,
                0);
      const Image expected = expectedImage(13, 21, indices, rampPalette(), 0, transparency);
      const Image exact = readPng(dir / "exact.png");
      EXPECT_TRUE(exact.palette);
      EXPECT_EQ(pngBitDepth(dir / "exact.png"), c.depth);
      EXPECT_TRUE(exact == expected);
      EXPECT_TRUE(readPng(dir / "rgb.png") == expected);
      EXPECT_TRUE(readPng(dir / "linear.png") == expected);
    }
  }
}

TEST(CaldricRenderPng, CompressionLevelChangesTheSizeNotThePixels) {
  const LargeGif large = largeGif();
  TempFolder dir;
  const std::string gif = dir.write("in.gif", large.bytes);
  std::vector<size_t> sizes;
  for (std::string type : {"exact", "rgb"}) {
    for (std::string level : {"0", "1", "9"}) {
      SCOPED_TRACE("--png-type " + type + " --compression " + level);
      const std::string out = dir / (type + level + ".png");
      const RunResult run = caldric({"render", "--compositing", "indexed", gif, "-o", out,
                                     "--frames", "2", "--png-type", type, "--compression", level});
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_TRUE(readPng(out) ==
                  expectedImage(kLargeWidth, kLargeHeight, large.frame2, largePalette(1), 5, true));
      sizes.push_back(readFile(out).size());
    }
    // Stored is largest, level 9 smallest.
    EXPECT_GT(sizes[sizes.size() - 3], sizes[sizes.size() - 2]);
    EXPECT_GE(sizes[sizes.size() - 2], sizes[sizes.size() - 1]);
  }
}

// --- EXR ------------------------------------------------------------------

// What the file should hold for a straight sample `value` of alpha `alpha`:
// colour premultiplied, as OpenEXR files hold it, in the file's precision.
float storedFloat(float value, float alpha, bool fullFloat) {
  const float premultiplied = value * alpha;
  return fullFloat ? premultiplied : float(half(premultiplied));
}

TEST(CaldricRenderExr, HoldsTheFloatsTheReaderDeliveredPremultiplied) {
  struct Case {
    std::string lutArg;
    Lut lut;  // the table the reader converts through
    bool fullFloat;
  };
  // GIF names no colour space, so the host's default table is sRGB.
  const Case cases[] = {{"", Lut::srgb, false},
                        {"srgb", Lut::srgb, true},
                        {"linear", Lut::linear, false},
                        {"linear", Lut::linear, true},
                        {"", Lut::srgb, true}};
  for (bool transparency : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE("transparency " + std::to_string(transparency) + ", --lut '" + c.lutArg +
                   "', float " + std::to_string(c.fullFloat));
      TempFolder dir;
      const std::string gif = dir.write("in.gif", twoFrameGif(transparency));
      std::vector<std::string> args =
          withLut({"render", "--compositing", "indexed", gif, "-o", dir / "f.%02d.exr"}, c.lutArg);
      if (c.fullFloat) args.push_back("--float");
      const RunResult run = caldric(args);
      ASSERT_EQ(run.exitCode, 0) << run.err;

      const LUT& table = LUT::get(c.lut);
      for (int frame : {1, 2}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const ExrImage exr = readExr(dir / ("f.0" + std::to_string(frame) + ".exr"));
        const Image bytes = twoFrameExpected(frame, transparency);
        EXPECT_EQ(exr.width, 4);
        EXPECT_EQ(exr.height, 2);
        EXPECT_TRUE(exr.zip);
        EXPECT_TRUE(c.fullFloat ? exr.allFloat : exr.allHalf);
        const std::vector<std::string> names = transparency
                                                   ? std::vector<std::string>{"A", "B", "G", "R"}
                                                   : std::vector<std::string>{"B", "G", "R"};
        ASSERT_EQ(exr.channels, names);
        ASSERT_EQ(exr.planes.size(), size_t(bytes.channels));
        int transparentPixels = 0;
        for (int i = 0; i < 8; ++i) {
          const uint8_t* pixel = &bytes.pixels[size_t(i * bytes.channels)];
          const float alpha = transparency ? table.table(Channel::Chan_Alpha)[pixel[3]] : 1.0f;
          if (transparency) {
            EXPECT_EQ(exr.planes[3][size_t(i)], storedFloat(alpha, 1.0f, c.fullFloat));
          }
          if (alpha == 0) ++transparentPixels;
          for (int c2 = 0; c2 < 3; ++c2) {
            const float stored = exr.planes[size_t(c2)][size_t(i)];
            const float straight = table.table(Channel(c2 + 1))[pixel[c2]];
            EXPECT_EQ(stored, storedFloat(straight, alpha, c.fullFloat))
                << "channel " << c2 << " pixel " << i;
            if (alpha == 0) {
              EXPECT_EQ(stored, 0.0f) << "channel " << c2 << " pixel " << i;
            }
          }
        }
        // The fixture has transparent pixels whose palette colour is not black.
        EXPECT_EQ(transparentPixels > 0, transparency);
      }
    }
  }
}

TEST(CaldricRenderExr, CompressionIsTheOneAskedForAndLosslessOnesKeepTheFloats) {
  const struct {
    std::string name;
    int compression;  // Imf::Compression
    bool lossless;
  } cases[] = {
      {"none", 0, true}, {"zips", 2, true}, {"zip", 3, true}, {"piz", 4, true}, {"dwaa", 8, false}};
  TempFolder dir;
  const std::string gif = dir.write("in.gif", twoFrameGif(true));
  const ExrImage reference = readExr([&] {
    EXPECT_EQ(caldric({"render", gif, "-o", dir / "default.exr", "--frames", "2"}).exitCode, 0);
    return dir / "default.exr";
  }());
  EXPECT_TRUE(reference.zip);
  for (const auto& c : cases) {
    SCOPED_TRACE("--compression " + c.name);
    const std::string out = dir / (c.name + ".#.exr");
    const RunResult run = caldric({"render", gif, "-o", out, "--compression", c.name});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ExrImage exr = readExr(dir / (c.name + ".2.exr"));
    EXPECT_EQ(exr.compression, c.compression);
    EXPECT_TRUE(exr.allHalf);
    ASSERT_EQ(exr.planes.size(), 4u);
    if (c.lossless) {
      EXPECT_EQ(exr.planes, reference.planes);
    }
  }
}

// --- Colour profile -------------------------------------------------------

// twoFrameGif(true) with an ICC extension after the screen, its bytes in
// sub-blocks of 50.
Bytes profiledGif(const Bytes& profile) {
  GifWriter gif;
  gif.header().screen(4, 2, kGlobal, 1).iccProfile(profile, 50);
  gif.gce(0, true, kTransparent).image(0, 0, 4, 2, 2, {0, 1, 2, 3, 3, 2, 1, 0});
  gif.gce(0, true, kTransparent).image(1, 0, 2, 1, 2, {1, 3}, false, kLocal, 1);
  return gif.trailer().bytes();
}

// The bytes of OpenEXR's "bytes" attribute: the hint's length (32-bit little
// endian), the hint, the data.
std::string exrBytesValue(const std::string& hint, const Bytes& data) {
  const uint32_t length = uint32_t(hint.size());
  std::string value;
  for (int shift = 0; shift < 32; shift += 8) value.push_back(char(length >> shift));
  return value + hint + std::string(data.begin(), data.end());
}

TEST(CaldricColour, TheFilesProfileGoesIntoPngAndExrElsePngSaysSrgbForTheSrgbTable) {
  const Bytes profile = giftest::rgbIccProfile(612);  // 13 sub-blocks
  Bytes cut = giftest::rgbIccProfile(1000);           // declares more than the file keeps
  cut.resize(612);
  enum class Chunk { icc, srgb, none };
  const struct {
    std::string name;
    const Bytes* profile;  // in the file; null for none
    std::string lut;
    Chunk png;
    bool warned;
  } cases[] = {
      {"profile", &profile, "", Chunk::icc, false},
      {"profile, --lut linear", &profile, "linear", Chunk::icc, false},
      {"no profile", nullptr, "", Chunk::srgb, false},
      {"no profile, --lut srgb", nullptr, "srgb", Chunk::srgb, false},
      {"no profile, --lut linear", nullptr, "linear", Chunk::none, false},
      {"a profile cut short", &cut, "", Chunk::srgb, true},
      {"a profile cut short, --lut linear", &cut, "linear", Chunk::none, true},
  };
  // The warning says what the files hold instead of the profile.
  const auto saysWhatTheFilesHold = [](const std::string& err, Chunk png) {
    if (err.find("ICC profile") == std::string::npos) return true;
    return (err.find("PNG files say sRGB") != std::string::npos) == (png == Chunk::srgb);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string gif =
        dir.write("in.gif", c.profile ? profiledGif(*c.profile) : twoFrameGif(true));
    std::vector<std::string> pngs;
    for (std::string type : {"exact", "rgb"}) {
      const RunResult run = caldric(
          withLut({"render", gif, "-o", dir / (type + ".#.png"), "--png-type", type}, c.lut));
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.err.find("ICC profile") != std::string::npos, c.warned) << run.err;
      EXPECT_TRUE(saysWhatTheFilesHold(run.err, c.png)) << run.err;
      pngs.insert(pngs.end(), {dir / (type + ".1.png"), dir / (type + ".2.png")});
    }
    if (c.lut.empty()) {  // the sheet reads through the reader's own table
      const RunResult run = caldric({"sheet", gif, "-o", dir / "sheet.png"});
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.err.find("ICC profile") != std::string::npos, c.warned) << run.err;
      EXPECT_TRUE(saysWhatTheFilesHold(run.err, c.png)) << run.err;
      pngs.push_back(dir / "sheet.png");
    }
    for (const std::string& png : pngs) {
      SCOPED_TRACE(png);
      const PngColour colour = readPngColour(png);
      ASSERT_TRUE(colour.read);
      EXPECT_EQ(colour.warnings, "");
      EXPECT_EQ(colour.icc, c.png == Chunk::icc);
      EXPECT_EQ(colour.srgb, c.png == Chunk::srgb);
      if (c.png == Chunk::icc) {
        EXPECT_EQ(colour.iccName, "ICC Profile");
        EXPECT_EQ(colour.iccProfile, std::string(profile.begin(), profile.end()));
      }
      if (c.png == Chunk::srgb) {
        EXPECT_EQ(colour.srgbIntent, 0);  // perceptual
      }
    }
    ASSERT_EQ(caldric(withLut({"render", gif, "-o", dir / "f.#.exr"}, c.lut)).exitCode, 0);
    for (std::string exr : {"f.1.exr", "f.2.exr"}) {
      const ExrAttribute icc = readExrAttribute(dir / exr, "iccProfile");
      EXPECT_EQ(icc.found, c.png == Chunk::icc) << exr;
      if (!icc.found) continue;
      EXPECT_EQ(icc.type, "bytes");
      EXPECT_EQ(icc.bytes, exrBytesValue("application/vnd.iccprofile", profile));
    }
  }
}

// --- Output files ---------------------------------------------------------

// An output that exists is replaced: a file keeps its permissions, a symbolic
// link (here to the input) is replaced by the file, not followed.
TEST(CaldricRenderFiles, AReplacedFileKeepsItsModeAndASymbolicLinkIsReplaced) {
  TempFolder dir;
  const Bytes input = twoFrameGif(false);
  const std::string gif = dir.write("in.gif", input);
  const std::string privateFile = dir.write("f.1.png", Bytes{'o', 'l', 'd'});
  chmod(privateFile.c_str(), 0600);
  std::filesystem::create_symlink(gif, dir / "f.2.png");
  const RunResult run = caldric({"render", "--compositing", "indexed", gif, "-o", dir / "f.#.png"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  struct stat info;
  ASSERT_EQ(stat(privateFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(readPng(privateFile) == twoFrameExpected(1, false));
  ASSERT_EQ(lstat((dir / "f.2.png").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode)) << "the link was followed";
  EXPECT_TRUE(readPng(dir / "f.2.png") == twoFrameExpected(2, false));
  EXPECT_TRUE(readFile(gif) == std::string(input.begin(), input.end())) << "the input changed";
}

// --- Memory -----------------------------------------------------------------

// A 6000 x 6000 picture: each frame's RGB bytes take 108 MB, so with its
// encoded file it is past the 256 MiB budget and only one frame may be held at
// a time, whatever the thread count. Peak resident memory stays within the
// reader's canvas (36 MB), that one frame and the program's own.
TEST(CaldricMemory, ALargeCanvasHoldsOneFrameAtATimeAtAnyThreadCount) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers inflate resident memory";
#endif
  constexpr int kSide = 6000;
  Bytes indices(size_t(kSide) * kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      indices[size_t(y) * kSide + size_t(x)] = uint8_t((x / 7 + y / 5) % 4);
  GifWriter gif;
  gif.header().screen(kSide, kSide, kGlobal, 1).image(0, 0, kSide, kSide, 2, indices);
  for (int i = 0; i < 3; ++i) gif.image(i, 0, 1, 1, 2, {uint8_t(i)});
  TempFolder dir;
  const std::string in = dir.write("in.gif", gif.trailer().bytes());
  const long canvas = long(kSide) * kSide, frame = 3 * canvas;
  const long bound = canvas + frame + (96L << 20);
  for (const char* threads : {"1", "4", "16"}) {
    TempFolder out;
    const int pid = startCaldric(
        {"render", "--compositing", "indexed", in, "-o", out / "f.#.png", "--threads", threads});
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "--threads " << threads;
    const long peak = usage.ru_maxrss * 1024L;
    RecordProperty(std::string("peak_bytes_threads_") + threads, std::to_string(peak));
    EXPECT_LE(peak, bound) << "--threads " << threads << ": " << (peak >> 20) << " MiB, bound "
                           << (bound >> 20) << " MiB";
  }
}

// 1080p float EXR frames at many threads: each frame is counted with its
// encoded file and OpenEXR's line buffers, so all of them stay within the
// 256 MiB budget.
TEST(CaldricMemory, ExrFramesAtManyThreadsStayWithinTheBudget) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers inflate resident memory";
#endif
  const int width = 1920, height = 1080;
  Bytes indices(size_t(width) * height);
  for (size_t p = 0; p < indices.size(); ++p) indices[p] = uint8_t(p * 7 % 4);
  GifWriter gif;
  gif.header().screen(width, height, kGlobal, 1).image(0, 0, width, height, 2, indices);
  TempFolder dir;
  const std::string in = dir.write("in.gif", gif.trailer().bytes());
  const long bound = (256L << 20) + (96L << 20);
  for (const char* threads : {"15", "64"}) {
    TempFolder out;
    const int pid = startCaldric({"render", "--compositing", "indexed", in, "-o", out / "f.##.exr",
                                  "--float", "--frames", "1-20", "--threads", threads});
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "--threads " << threads;
    const long peak = usage.ru_maxrss * 1024L;
    EXPECT_LE(peak, bound) << "--threads " << threads << ": " << (peak >> 20) << " MiB";
  }
}

// --- Frames: which, in what order, named how ----------------------------

// 4 x 1 over background index 0; three 1 x 1 images put colours 1, 2 and 3 at
// x = 0, 1 and 2, each after a graphic control extension with the given
// disposal (and transparency on index 7, which no pixel uses).
const Bytes kThreeDotPalette = giftest::paletteOf(
    {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}, {9, 9, 9}, {9, 9, 9}, {9, 9, 9}});

Bytes threeDotGif(int disposal) {
  const Bytes& palette = kThreeDotPalette;
  GifWriter gif;
  gif.header().screen(4, 1, palette, 2, 0);
  for (int i = 0; i < 3; ++i) gif.gce(disposal, true, 7).image(i, 0, 1, 1, 3, {uint8_t(i + 1)});
  return gif.trailer().bytes();
}

// Frame 3 is a patch over image 2, whether frame 1 or frame 2 was read before
// it (it once showed the patch over image 1 after frame 1).
Bytes pathDependentGif() {
  GifWriter gif;
  gif.header().screen(4, 2, kGlobal, 1);
  gif.image(0, 0, 4, 2, 2, Bytes(8, 0));
  gif.image(0, 0, 4, 2, 2, Bytes(8, 1));
  gif.image(1, 0, 2, 1, 2, {2, 3});
  return gif.trailer().bytes();
}

// A frame asked for twice is written once, by its last request, whatever the
// number of threads and however the jobs finish.
TEST(CaldricRenderFrames, AFrameAskedForTwiceIsWrittenByItsLastRequestAtAnyThreadCount) {
  TempFolder dir;
  const std::string gif = dir.write("dep.gif", pathDependentGif());
  ASSERT_EQ(caldric({"render", gif, "-o", dir / "after1.#.png", "--frames", "1,3"}).exitCode, 0);
  ASSERT_EQ(caldric({"render", gif, "-o", dir / "after2.#.png", "--frames", "2,3"}).exitCode, 0);
  const std::string last = readFile(dir / "after2.3.png");
  ASSERT_EQ(readFile(dir / "after1.3.png"), last) << "frame 3 depends on the frame before it";
  for (const char* threads : {"1", "4", "16"}) {
    // One thread is one order; more give whatever order the jobs finish in.
    for (int run = 0; run < (threads == std::string("1") ? 1 : 20); ++run) {
      SCOPED_TRACE(std::string("--threads ") + threads + ", run " + std::to_string(run));
      TempFolder out;
      const RunResult result = caldric(
          {"render", gif, "-o", out / "f.#.png", "--frames", "1,3,2,3", "--threads", threads});
      ASSERT_EQ(result.exitCode, 0) << result.err;
      ASSERT_EQ(out.entries(), (std::vector<std::string>{"f.1.png", "f.2.png", "f.3.png"}));
      ASSERT_TRUE(readFile(out / "f.3.png") == last);
    }
  }
}

TEST(CaldricRenderFrames, AreAskedForInTheOrderGivenAndTheSameInAnyOrder) {
  const Bytes& palette = kThreeDotPalette;
  struct Case {
    int disposal;
    std::string frames;
    std::vector<int> numbers;                    // the frames written, in order
    std::vector<std::vector<uint8_t>> canvases;  // canvas indices of each
  };
  const Case cases[] = {
      // Keep: each frame is the pile of the images up to it.
      {1, "1-3", {1, 2, 3}, {{1, 0, 0, 0}, {1, 2, 0, 0}, {1, 2, 3, 0}}},
      // A frame is the same in any order: going backwards gives each frame
      // as going forwards does.
      {1, "3-1", {3, 2, 1}, {{1, 2, 3, 0}, {1, 2, 0, 0}, {1, 0, 0, 0}}},
      // Numbers outside 1..3 are clamped by the reader, named as asked.
      {1, "0,9", {0, 9}, {{1, 0, 0, 0}, {1, 2, 3, 0}}},
      // Disposal 0 leaves the dots before too (the images are opaque).
      {0, "3-1", {3, 2, 1}, {{1, 2, 3, 0}, {1, 2, 0, 0}, {1, 0, 0, 0}}},
      {0, "3", {3}, {{1, 2, 3, 0}}},
      {0, "2,3,1", {2, 3, 1}, {{1, 2, 0, 0}, {1, 2, 3, 0}, {1, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("disposal " + std::to_string(c.disposal) + ", --frames " + c.frames);
    TempFolder dir;
    const std::string gif = dir.write("in.gif", threeDotGif(c.disposal));
    const RunResult run = caldric(
        {"render", "--compositing", "indexed", gif, "-o", dir / "f.#.png", "--frames", c.frames});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (size_t i = 0; i < c.numbers.size(); ++i) {
      const Image png = readPng(dir / ("f." + std::to_string(c.numbers[i]) + ".png"));
      EXPECT_TRUE(png == expectedImage(4, 1, c.canvases[i], palette, 7, true))
          << "frame " << c.numbers[i];
    }
    EXPECT_EQ(dir.entries().size(), c.numbers.size() + 1);
  }
}

// Every form of frame number: OutputPatterns.NameEachFrameByItsNumber in
// tests/render. Here the files caldric writes, the format's name in any case,
// and one frame written without a number.
TEST(CaldricRenderFrames, PatternNamesEachFileByTheNumberAskedFor) {
  struct Case {
    std::string pattern;
    std::string frames;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"f.####.png", "3,1", {"f.0001.png", "f.0003.png"}},
      {"F.#.PNG", "1", {"F.1.PNG"}},
      // One frame needs no number in the name.
      {"still.png", "2", {"still.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    TempFolder dir;
    const std::string gif = dir.write("in.gif", threeDotGif(1));
    const RunResult run = caldric({"render", gif, "-o", dir / c.pattern, "--frames", c.frames});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> expected = c.files;
    expected.push_back("in.gif");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.entries(), expected);
  }
}

// --compositing standard draws each image in its own colours onto a
// transparent canvas: the screen's background is not painted, and the hint
// line is not printed; sheet takes the option too.
TEST(CaldricRenderFrames, CompositingStandardIsPassedToTheReader) {
  TempFolder dir;
  const std::string gif = dir.write("in.gif", threeDotGif(1));
  const RunResult run =
      caldric({"render", gif, "-o", dir / "f.#.png", "--frames", "2", "--compositing", "standard"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const Image png = readPng(dir / "f.2.png");
  ASSERT_EQ(png.channels, 4);
  const auto alphaAt = [&](int x) { return png.pixels[size_t(x) * 4 + 3]; };
  EXPECT_EQ(alphaAt(0), 255);
  EXPECT_EQ(alphaAt(1), 255);
  EXPECT_EQ(alphaAt(2), 0);
  EXPECT_EQ(alphaAt(3), 0);
  const RunResult sheet = caldric({"sheet", gif, "-o", dir / "s.png", "--compositing", "standard"});
  EXPECT_EQ(sheet.exitCode, 0) << sheet.err;
  EXPECT_EQ(sheet.err, "");
  const RunResult wrong = caldric({"render", gif, "--null", "--compositing", "browser"});
  EXPECT_EQ(wrong.exitCode, 2);
}

TEST(CaldricRenderFrames, NullDeliversButWritesNothing) {
  TempFolder dir;
  const std::string gif = dir.write("in.gif", threeDotGif(1));
  const RunResult run =
      caldric({"render", "--compositing", "indexed", gif, "--null", "--frames", "3-1,2"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "caldric: " + gif + ": hint: frames may differ under --compositing standard\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.gif"});
}

TEST(CaldricRenderFrames, TruncatedFileRendersWhatDecodes) {
  // Cut inside the second image's data: frame 2 keeps what frame 1 left.
  Bytes bytes = twoFrameGif(true);
  bytes.resize(bytes.size() - 4);
  TempFolder dir;
  const std::string gif = dir.write("in.gif", bytes);
  const RunResult run = caldric({"render", "--compositing", "indexed", gif, "-o", dir / "f.#.png"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(readPng(dir / "f.1.png") == twoFrameExpected(1, true));
  // Its local palette was read, none of its pixels: frame 1's canvas in the new colours.
  EXPECT_TRUE(readPng(dir / "f.2.png") ==
              expectedImage(4, 2, {0, 1, 2, 3, 3, 2, 1, 0}, kLocal, kTransparent, true));
}

// The frames each spec visits: FrameLists.* in tests/render. Here the files
// caldric writes for them, and its warnings of frames the file lacks.
TEST(CaldricRenderFrames, StepsAndCountsPickTheFrames) {
  struct Case {
    std::vector<std::string> frames;
    std::vector<int> written;
    std::string warning;  // the first line of stderr
  };
  const Case cases[] = {
      {{"--frames", "1-10x2"}, {1, 3, 5, 7, 9}, ""},
      {{"-n", "4"}, {1, 2, 3, 4}, ""},
      {{"-n", "50"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, ""},  // all the file holds
      // Only the frames a step visits are warned of.
      {{"--frames", "1-14x4"},
       {1, 5, 9, 13},
       "caldric: {in}: frame 13 is past the last frame (12) and repeats it"},
      {{"--frames", "-5-5x5"},
       {-5, 0, 5},
       "caldric: {in}: frames -5-0 are before the first frame (1) and repeat it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames[1]);
    TempFolder dir;
    const std::string gif = dir.write("in.gif", framesGif(12));
    std::filesystem::create_directories(dir / "out");
    std::vector<std::string> args{"render", "--compositing",    "indexed", gif,
                                  "-o",     dir / "out/f.#.png"};
    args.insert(args.end(), c.frames.begin(), c.frames.end());
    const RunResult run = caldric(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> expected;
    for (int frame : c.written) expected.push_back("f." + std::to_string(frame) + ".png");
    EXPECT_EQ(filesUnder(dir / "out"), sorted(expected));
    std::string warning = c.warning;
    if (const size_t at = warning.find("{in}"); at != std::string::npos)
      warning.replace(at, 4, gif);
    EXPECT_EQ(run.firstErrLine(), warning);
  }
}

// Every malformed spec: FrameLists.MalformedSpecsAreRefusedNamingThePartThatIsWrong
// in tests/render. Here one of each kind, and -n, as caldric says them.
TEST(CaldricRenderFrames, MalformedStepsAndCountsAreUsageErrors) {
  struct Case {
    std::vector<std::string> frames;
    std::string message;  // after "caldric: "
  };
  const Case cases[] = {
      {{"--frames", "1-5x0"},
       "{in}: --frames: \"1-5x0\": the step after x is a whole number of "
       "at least 1"},
      {{"--frames", "first-0"}, "{in}: --frames: \"first-0\": first-N takes a count of at least 1"},
      {{"-n", "0"}, "render: -n: Value 0 not in range 1 to 2147483647"},
      {{"-n", "2", "--frames", "1"}, "render: --frames excludes -n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames.back());
    TempFolder dir;
    const std::string gif = dir.write("in.gif", framesGif(3));
    std::vector<std::string> args{"render", gif, "-o", dir / "f.#.png"};
    args.insert(args.end(), c.frames.begin(), c.frames.end());
    const RunResult run = caldric(args);
    EXPECT_EQ(run.exitCode, 2);
    std::string message = "caldric: " + c.message;
    if (const size_t at = message.find("{in}"); at != std::string::npos)
      message.replace(at, 4, gif);
    EXPECT_EQ(run.firstErrLine(), message);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.gif"});
  }
}

// --- Threads --------------------------------------------------------------

TEST(CaldricRenderThreads, GiveTheSameFilesForAnyCount) {
  const LargeGif large = largeGif();
  TempFolder dir;
  const std::string gif = dir.write("in.gif", large.bytes);
  const std::vector<std::string> counts = {"1", "3", "8"};
  for (const std::string& threads : counts) {
    for (std::string kind : {"png", "exr", "rgb.png"}) {
      std::vector<std::string> args = {
          "render",    "--compositing", "indexed", gif, "-o", dir / ("t" + threads + ".#." + kind),
          "--threads", threads};
      if (kind == "rgb.png") args.insert(args.end(), {"--png-type", "rgb"});
      const RunResult run = caldric(args);
      ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    const RunResult sheet =
        caldric({"sheet", "--compositing", "indexed", gif, "-o", dir / ("s" + threads + ".png"),
                 "--scale", "0.1", "--threads", threads});
    ASSERT_EQ(sheet.exitCode, 0) << sheet.err;
  }
  for (const std::string& threads : counts) {
    for (std::string name : {".1.png", ".2.png", ".1.exr", ".2.exr", ".1.rgb.png", ".2.rgb.png"}) {
      const std::string one = readFile(dir / ("t1" + name));
      EXPECT_FALSE(one.empty());
      EXPECT_TRUE(one == readFile(dir / ("t" + threads + name))) << threads << name;
    }
    EXPECT_TRUE(readFile(dir / "s1.png") == readFile(dir / ("s" + threads + ".png")));
  }

  // And the rows are the right ones, in the right order, in both kinds of PNG.
  const Image expected =
      expectedImage(kLargeWidth, kLargeHeight, large.frame2, largePalette(1), 5, true);
  EXPECT_TRUE(readPng(dir / "t8.2.png") == expected);
  EXPECT_TRUE(readPng(dir / "t8.2.rgb.png") == expected);
  EXPECT_TRUE(readPng(dir / "t8.2.png").palette);
}

// Waking a thread costs more than filling a few rows: a tiny frame is filled
// by the thread that read it, delivered, written or drawn on a sheet, and a
// large one by all.
TEST(CaldricRenderThreads, FillRowsOnAsManyAsTheFrameIsWorth) {
  TempFolder dir;
  const std::string small = dir.write("small.gif", twoFrameGif(false));
  const std::string large = dir.write("large.gif", largeGif().bytes);
  const std::vector<std::string> threads = {"--frames", "1", "--threads", "8", "-v"};
  using Case = std::pair<std::vector<std::string>, std::string>;
  for (const auto& [gif, filling] : {std::pair{small, "1"}, std::pair{large, "8"}}) {
    for (const auto& [args, said] :
         {Case{{"render", gif, "--null"}, std::string(" on 8 threads (") + filling + " filling"},
          Case{{"render", gif, "-o", dir / "f.#.png"}, std::string(" on 8 threads (") + filling},
          Case{{"sheet", gif, "-o", dir / "sheet.png"},
               std::string(" on ") + filling + " threads"}}) {
      std::vector<std::string> command = args;
      command.insert(command.end(), threads.begin(), threads.end());
      const RunResult run = caldric(command);
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_NE(run.err.find(said), std::string::npos) << said << " in " << run.err;
    }
  }
}

// Twelve 64 x 64 frames, all of one colour but the seventh, which is noise
// and so compresses to a file many times larger.
Bytes oneNoisyFrameGif() {
  GifWriter gif;
  gif.header().screen(64, 64, rampPalette(), 7);
  uint32_t seed = 1;
  for (int frame = 1; frame <= 12; ++frame) {
    Bytes indices(64 * 64, uint8_t(frame));
    if (frame == 7)
      for (uint8_t& index : indices) index = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    gif.image(0, 0, 64, 64, 8, indices);
  }
  return gif.trailer().bytes();
}

TEST(CaldricRenderThreads, AFailingWriteStopsTheRunWithNoHalfWrittenFile) {
  TempFolder dir;
  const std::string gif = dir.write("in.gif", oneNoisyFrameGif());
  for (std::string threads : {"1", "4", "12"}) {
    SCOPED_TRACE("--threads " + threads);
    const std::string out = dir.path() + "/out" + threads;
    std::filesystem::create_directory(out);
    // Every frame's file but the seventh fits under the limit.
    const RunResult run = caldricWithFileSizeLimit(
        {"render", gif, "-o", out + "/f.##.png", "--threads", threads}, 2000);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "caldric: " + out + "/f.07.png: cannot write: File too large\n");
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      const std::string name = entry.path().filename().string();
      EXPECT_NE(name[0], '.') << "temporary file left: " << name;
      EXPECT_NE(name, "f.07.png");
      EXPECT_EQ(readPng(entry.path().string()).height, 64) << name;
    }
  }
}

// --- Contact sheet --------------------------------------------------------

bool sameRgb(const uint8_t* p, const Bytes& palette, int index) {
  return p[0] == palette[size_t(index) * 3] && p[1] == palette[size_t(index) * 3 + 1] &&
         p[2] == palette[size_t(index) * 3 + 2];
}

// Where the first pixel of this colour lies, scanning rows from the top.
bool find(const Image& sheet, const Bytes& palette, int index, int& foundX, int& foundY) {
  for (int y = 0; y < sheet.height; ++y)
    for (int x = 0; x < sheet.width; ++x)
      if (sameRgb(sheet.at(x, y), palette, index)) {
        foundX = x;
        foundY = y;
        return true;
      }
  return false;
}

// The thumbnail at (left, top), scaled by `scale`, shows the frame: opaque
// pixels in their colours, transparent ones as checkerboard grey.
void expectThumbnail(const Image& sheet, int left, int top, int scale, const Image& frame) {
  for (int y = 0; y < frame.height * scale; ++y)
    for (int x = 0; x < frame.width * scale; ++x) {
      const uint8_t* want = frame.at(x / scale, y / scale);
      const uint8_t* got = sheet.at(left + x, top + y);
      if (want[3] == 255) {
        EXPECT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2]) << x << "," << y;
      } else {
        EXPECT_TRUE(got[0] == got[1] && got[1] == got[2] && got[0] != want[0]) << x << "," << y;
      }
    }
}

// Whether any pixel in the band of rows below a thumbnail differs from the
// sheet's background, as a drawn number does.
bool inkBelow(const Image& sheet, int left, int top, int width) {
  const uint8_t* background = sheet.at(0, 0);
  for (int y = top; y < std::min(top + 20, sheet.height); ++y)
    for (int x = left; x < left + width; ++x)
      if (!std::equal(background, background + 3, sheet.at(x, y))) return true;
  return false;
}

TEST(CaldricSheet, ShowsEveryFrameScaledOverACheckerboardWithItsNumber) {
  TempFolder dir;
  const std::string gif = dir.write("in.gif", twoFrameGif(true));
  const RunResult run =
      caldric({"sheet", "--compositing", "indexed", gif, "-o", dir / "sheet.png", "--scale", "4"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Image sheet = readPng(dir / "sheet.png");
  ASSERT_EQ(sheet.channels, 3);

  // Frame 1 begins with global colour 0, frame 2 with local colour 0.
  int x1, y1, x2, y2;
  ASSERT_TRUE(find(sheet, kGlobal, 0, x1, y1));
  ASSERT_TRUE(find(sheet, kLocal, 0, x2, y2));
  EXPECT_EQ(y1, y2);
  EXPECT_GE(x2, x1 + 16);
  expectThumbnail(sheet, x1, y1, 4, twoFrameExpected(1, true));
  expectThumbnail(sheet, x2, y2, 4, twoFrameExpected(2, true));
  EXPECT_TRUE(inkBelow(sheet, x1, y1 + 8, 16));
  EXPECT_TRUE(inkBelow(sheet, x2, y2 + 8, 16));
}

TEST(CaldricSheet, OfMoreThan256ColoursIsRgbWithTheSamePixels) {
  // Two 16 x 16 frames of 256 colours each, from two different palettes.
  Bytes reversed;
  const Bytes ramp = rampPalette();
  for (int i = 255; i >= 0; --i)
    reversed.insert(reversed.end(), {uint8_t(255 - ramp[size_t(i) * 3]), uint8_t(i / 2), 3});
  std::vector<uint8_t> indices(256);
  for (int i = 0; i < 256; ++i) indices[size_t(i)] = uint8_t(i);
  GifWriter gif;
  gif.header().screen(16, 16, ramp, 7);
  gif.image(0, 0, 16, 16, 8, indices);
  gif.image(0, 0, 16, 16, 8, indices, false, reversed, 7);
  TempFolder dir;
  const std::string in = dir.write("in.gif", gif.trailer().bytes());
  ASSERT_EQ(caldric({"sheet", in, "-o", dir / "sheet.png", "--columns", "2"}).exitCode, 0);
  const Image sheet = readPng(dir / "sheet.png");
  EXPECT_FALSE(sheet.palette);
  int x1, y1, x2, y2;
  ASSERT_TRUE(find(sheet, ramp, 0, x1, y1));
  ASSERT_TRUE(find(sheet, reversed, 0, x2, y2));
  expectThumbnail(sheet, x1, y1, 1, expectedImage(16, 16, indices, ramp, -1, true));
  expectThumbnail(sheet, x2, y2, 1, expectedImage(16, 16, indices, reversed, -1, true));
}

TEST(CaldricSheet, ColumnsAndOrderFollowTheOptions) {
  TempFolder dir;
  const std::string gif = dir.write("in.gif", twoFrameGif(true));
  ASSERT_EQ(caldric({"sheet", "--compositing", "indexed", gif, "-o", dir / "row.png", "--columns",
                     "3", "--frames", "2,1,2"})
                .exitCode,
            0);
  ASSERT_EQ(caldric({"sheet", "--compositing", "indexed", gif, "-o", dir / "column.png",
                     "--columns", "1", "--frames", "2,1,2"})
                .exitCode,
            0);
  const Image row = readPng(dir / "row.png");
  const Image column = readPng(dir / "column.png");
  EXPECT_GT(row.width, row.height);
  EXPECT_LT(column.width, column.height);
  // Asked for first, frame 2 comes first.
  int x1, y1, x2, y2;
  ASSERT_TRUE(find(row, kGlobal, 0, x1, y1));
  ASSERT_TRUE(find(row, kLocal, 0, x2, y2));
  EXPECT_LT(x2, x1);
}

// --- The bundled sample ---------------------------------------------------

TEST(CaldricSample, IsWhatItsGeneratorWrites) {
  TempFolder dir;
  const std::string fresh = dir / "sample.gif";
  const std::string command = std::string("'") + MAKE_SAMPLE_GIF + "' '" + fresh + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(readFile(fresh) == readFile(SAMPLE_GIF))
      << "examples/sample.gif is stale: cmake --build <build> --target sample_gif";

  // Several frames, transparency (so four channels), a local palette and
  // disposal 1, as the README says.
  const RunResult info = caldric({"info", "--json", SAMPLE_GIF});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  const nlohmann::json json = nlohmann::json::parse(info.out);
  EXPECT_EQ(json["channels"], 4);
  EXPECT_GT(json["last_frame"].get<int>(), 1);
}

}  // namespace

namespace {

// Standard output of a shell command, and whether it exited 0.
bool shell(const std::string& command, std::string* out = nullptr) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    if (out) out->append(buffer, n);
  return pclose(pipe) == 0;
}

// Frames written with --timing and put back together by ffmpeg's concat
// demuxer start where the stored delays put them, to the millisecond; the
// JSON form names the same files and delays.
TEST(CaldricRenderTiming, FfmpegReassemblesTheFramesAtTheStoredDelays) {
  const std::vector<int> delays = {10, 25, 3, 100, 7};  // hundredths
  GifWriter gif;
  gif.header().screen(2, 2, giftest::greyPalette(4), 1).loop(0);
  for (size_t i = 0; i < delays.size(); ++i)
    gif.gce(0, false, 0, delays[i]).image(0, 0, 2, 2, 2, Bytes(4, uint8_t(i % 4)));
  TempFolder dir;
  const std::string file = dir.write("timed.gif", gif.trailer().bytes());
  const RunResult run =
      caldric({"render", file, "-o", dir / "f.####.png", "--timing", dir / "t.ffconcat"});
  ASSERT_EQ(run.exitCode, 0) << run.err;

  const std::string video = dir / "out.mkv";
  ASSERT_TRUE(shell("cd '" + dir.path() +
                    "' && timeout 60 ffmpeg -nostdin -v error -safe 0 -f concat -i t.ffconcat "
                    "-fps_mode passthrough -c:v ffv1 out.mkv"));
  std::string times;
  ASSERT_TRUE(
      shell("timeout 60 ffprobe -v error -select_streams v -show_entries frame=pts_time "
            "-of csv=p=0 '" +
                video + "'",
            &times));
  std::vector<double> starts;
  std::istringstream lines(times);
  for (double t; lines >> t;) starts.push_back(t);
  // The last file, named again, shows where the last frame's delay ends.
  ASSERT_EQ(starts.size(), delays.size() + 1) << times;
  int at = 0;
  for (size_t i = 0; i <= delays.size(); ++i) {
    EXPECT_NEAR(starts[i], at / 100.0, 0.0005) << "frame " << i + 1;
    if (i < delays.size()) at += delays[i];
  }

  const RunResult json = caldric(
      {"render", file, "-o", dir / "g.#.png", "--frames", "2-3", "--timing", dir / "t.json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  std::ifstream in(dir / "t.json");
  EXPECT_EQ(nlohmann::json::parse(in),
            (nlohmann::json{{"loop", 0},
                            {"duration_ms", 280},
                            {"frames",
                             {{{"frame", 2}, {"file", "g.2.png"}, {"delay_ms", 250}},
                              {{"frame", 3}, {"file", "g.3.png"}, {"delay_ms", 30}}}}}));
}

TEST(CaldricRenderTiming, RefusesAnUnknownFormatAndNullOutput) {
  TempFolder dir;
  const std::string file = dir.write("a.gif", twoFrameGif(false));
  const RunResult txt = caldric({"render", file, "-o", dir / "f.#.png", "--timing", dir / "t.txt"});
  EXPECT_EQ(txt.exitCode, 2) << txt.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "f.1.png"));
  const RunResult null = caldric({"render", file, "--null", "--timing", dir / "t.json"});
  EXPECT_EQ(null.exitCode, 2) << null.err;
}

}  // namespace
