// The Python tests' helper: writes their fixture GIFs with the test-side GIF
// writer, and reads back what caldric wrote with libpng and OpenEXR.
//
//   python_fixtures write FOLDER    every fixture into FOLDER, one name a line on stdout
//   python_fixtures pixels FILE     "width height channels" and a newline on stdout,
//                                   then the samples, top row first, interleaved:
//                                   bytes for .png, 32-bit floats for .exr

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "robustness/Fixtures.h"
#include "support/CompositingFixtures.h"
#include "support/GifWriter.h"

using giftest::Bytes;
using giftest::GifWriter;

namespace {

// Fixed-sequence indices, the same on every platform.
Bytes noise(size_t count, uint32_t seed, int colours) {
  Bytes out(count);
  for (auto& b : out) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    b = uint8_t((seed >> 7) % uint32_t(colours));
  }
  return out;
}

// A GIF87a still without graphic control: three channels.
Bytes still() {
  GifWriter gif;
  gif.header("GIF87a").screen(37, 23, giftest::greyPalette(16), 3);
  gif.image(0, 0, 37, 23, 4, noise(37 * 23, 7, 16)).trailer();
  return gif.bytes();
}

// The animation of the worker-kill test: enough full frames of noise that
// writing them takes a good part of a second.
Bytes longAnimation(int frames) {
  GifWriter gif;
  gif.header().screen(256, 192, giftest::greyPalette(256), 7);
  for (int i = 0; i < frames; ++i) {
    gif.gce(1, false, 0);
    gif.image(0, 0, 256, 192, 8, noise(256 * 192, uint32_t(i + 1), 256));
  }
  return gif.trailer().bytes();
}

Bytes noImage() {
  GifWriter gif;
  gif.header().screen(16, 16, giftest::greyPalette(4), 1).trailer();
  return gif.bytes();
}

// 46341^2 is the first square past 2^31 pixels: the reader refuses to allocate it.
Bytes hugeScreen() {
  GifWriter gif;
  gif.header().screen(46341, 46341, giftest::greyPalette(4), 1);
  gif.image(0, 0, 2, 2, 2, Bytes{0, 1, 2, 3}).trailer();
  return gif.bytes();
}

// Every kind of fact besides pixels: delays from 0 up to the largest, a loop
// count, two comments and a profile over several sub-blocks.
Bytes timed() {
  GifWriter gif;
  gif.header().screen(4, 2, giftest::greyPalette(4), 1).loop(3);
  Bytes profile(700);
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = uint8_t(i);
  gif.iccProfile(profile, 200).comment("first comment").comment("second");
  int frame = 0;
  for (int delay : {0, 1, 7, 50, 65535}) {
    gif.gce(1, frame == 2, 3, delay);
    gif.image(0, 0, 4, 2, 2, noise(8, uint32_t(++frame), 4));
  }
  return gif.trailer().bytes();
}

Bytes truncated(const Bytes& bytes, double kept) {
  return Bytes(bytes.begin(), bytes.begin() + long(double(bytes.size()) * kept));
}

int write(const std::string& folder) {
  const Bytes animation = robustness::keepTransparent().bytes;
  const std::vector<std::pair<std::string, Bytes>> fixtures = {
      {"still.gif", still()},
      {"interlaced.gif", robustness::interlacedNoise().bytes},
      {"animation.gif", animation},
      {"large_animation.gif", robustness::largeAnimation().bytes},
      {"damaged.gif", truncated(animation, 0.6)},
      {"timed.gif", timed()},
      {"no_image.gif", noImage()},
      {"huge_screen.gif", hugeScreen()},
      {"long_animation.gif", longAnimation(80)},
      {"not_a_gif.gif", Bytes{'P', '6', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 0, 0, 0}},
  };
  std::vector<std::pair<std::string, Bytes>> all = fixtures;
  // The compositing models' fixtures, named compositing_*.
  for (const giftest::CompositingFixture& f : giftest::compositingFixtures())
    all.push_back({"compositing_" + f.file, f.bytes});
  for (const auto& [name, bytes] : all) {
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
      std::cerr << folder << "/" << name << ": cannot write\n";
      return 1;
    }
    std::cout << name << "\n";
  }
  return 0;
}

int pixels(const std::string& file) {
  const bool exr = file.size() > 4 && file.compare(file.size() - 4, 4, ".exr") == 0;
  if (!exr) {
    const clitest::Image png = clitest::readPng(file);
    if (png.width == 0) return 1;
    std::cout << png.width << " " << png.height << " " << png.channels << "\n";
    std::cout.write(reinterpret_cast<const char*>(png.pixels.data()),
                    std::streamsize(png.pixels.size()));
    return 0;
  }
  const clitest::ExrImage image = clitest::readExr(file);
  if (image.width == 0) return 1;
  const size_t count = size_t(image.width) * size_t(image.height);
  const size_t channels = image.planes.size();
  std::vector<float> samples(count * channels);
  for (size_t c = 0; c < channels; ++c)
    for (size_t i = 0; i < count; ++i) samples[i * channels + c] = image.planes[c][i];
  std::cout << image.width << " " << image.height << " " << channels << "\n";
  std::cout.write(reinterpret_cast<const char*>(samples.data()),
                  std::streamsize(samples.size() * sizeof(float)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc == 3 ? argv[1] : "";
  if (command == "write") return write(argv[2]);
  if (command == "pixels") return pixels(argv[2]);
  std::cerr << "usage: python_fixtures write FOLDER | pixels FILE.png|FILE.exr\n";
  return 2;
}
