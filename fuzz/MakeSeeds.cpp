// Writes the fuzz target's seed corpus into a folder: the robustness
// fixtures, the random well-formed GIFs of the giflib comparison and small
// files at the corners of the format, each behind a few steering prefixes
// (see GifFuzzTarget.cpp for the input layout).

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "robustness/Fixtures.h"
#include "support/GifWriter.h"
#include "support/RandomGif.h"

namespace {

using giftest::Bytes;
using giftest::GifWriter;

// Larger files slow every execution down; the sweeps cover large files.
constexpr size_t kMaxSeedBytes = 16 * 1024;  // fuzz/run's -max_len

// The name becomes the start of the output file's name, so it has to be unique across all sources:
// a later seed of the same name would overwrite the earlier one's files.
struct Seed {
  std::string name;
  Bytes gif;
};

// Steering: table choice, number of frame requests, then per request the
// frame choice, its number, the channel set and the fill mode.
const std::vector<std::pair<const char*, Bytes>> kSteerings = {
    // every row, RGBA, frames 1, 2 and 3 asked for first
    {"rows", {2, 7, 5, 0, 0x0F, 0, 5, 1, 0x0F, 0, 5, 2, 0x0F, 0, 4, 0}},
    // out-of-range frames, odd channel sets, spans
    {"spans", {0, 5, 4, 1, 0x39, 2, 31, 1, 2, 0x08, 3, 2, 0x3F, 1, 3, 0x07}},
};

// Leaves the file open after the screen and its four-grey global table, with no image and no
// trailer, so each case appends its own blocks or stops there to give a truncated file.
GifWriter screen4x3() {
  GifWriter gif;
  gif.header().screen(4, 3, giftest::greyPalette(4), 1, 1);
  return gif;
}

// Twelve indices, all below 4, so they fit both a four-colour table and a minimum code size of 2.
const Bytes kPixels{0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2};  // 4 x 3

std::vector<Seed> cornerCases() {
  std::vector<Seed> seeds;
  const auto add = [&](const std::string& name, const GifWriter& gif) {
    seeds.push_back({name, gif.bytes()});
  };
  const Bytes grey4 = giftest::greyPalette(4);

  add("signature_only", GifWriter().header("GIF87a"));
  add("screen_only", GifWriter().header().screen(4, 3, {}, 1));
  add("no_image", screen4x3().trailer());
  // 46341 x 46341 is 2147488281, just past the largest signed 32-bit value (2147483647), while
  // 46340 squared still fits. The image itself is 2 x 2, so the file stays tiny.
  add("screen_46341_squared", GifWriter()
                                  .header()
                                  .screen(46341, 46341, grey4, 1)
                                  .image(0, 0, 2, 2, 2, {0, 1, 2, 3})
                                  .trailer());
  add("no_global_table",
      GifWriter().header().screen(4, 3, {}, 1).image(0, 0, 4, 3, 2, kPixels).trailer());
  add("local_table_only", GifWriter()
                              .header()
                              .screen(4, 3, {}, 0)
                              .image(0, 0, 4, 3, 3, kPixels, false, giftest::greyPalette(8), 2)
                              .trailer());
  // The second image covers a 2 x 2 square at (1, 1) and the third only part of row 0, so what the
  // second frame's disposal leaves in rows 1 and 2 stays visible in the last frame.
  for (int disposal = 0; disposal < 4; ++disposal) {
    GifWriter gif = screen4x3();
    gif.gce(disposal, true, 1).image(0, 0, 4, 3, 2, kPixels);
    gif.gce(disposal, true, 1).image(1, 1, 2, 2, 2, {1, 2, 1, 3});
    gif.gce(disposal, true, 2).image(0, 0, 3, 1, 2, {2, 2, 0}).trailer();
    add("disposal_" + std::to_string(disposal), gif);
  }
  // Only the image's top left pixel, at column 3 and row 2, lies on the 4 x 3 screen.
  add("image_past_the_screen", screen4x3().image(3, 2, 4, 3, 2, kPixels).trailer());
  add("empty_image", screen4x3().image(0, 0, 0, 0, 2, {}).trailer());
  // GIF's interlace passes start at rows 0, 4, 2 and 1, so small heights leave passes empty:
  // height 1 has only the first, height 3 lacks the one from row 4, and height 5 is the first to
  // use all four. Heights 4 and 5 also reach below the screen.
  for (int height = 1; height <= 5; ++height)
    add("interlaced_height_" + std::to_string(height),
        screen4x3()
            .image(0, 0, 4, height, 2, Bytes(size_t(4 * height), uint8_t(height % 4)), true)
            .trailer());

  // Minimum code sizes the writer's encoder never uses, with explicit codes.
  add("min_code_size_0",
      screen4x3().descriptor(0, 0, 4, 3, false).codes(0, {1, 0, 0, 3, 0, 2}).trailer());
  // The clear code is 1 << size and the end code the one after it: here 2 and 3, so 4 is the first
  // dictionary entry, standing for the pixels 0, 1.
  add("min_code_size_1",
      screen4x3().descriptor(0, 0, 4, 3, false).codes(1, {2, 0, 1, 4, 1, 3}).trailer());
  // Clear is 2048 and end 2049, so codes are 12 bits wide, GIF's maximum, from the very first one.
  add("min_code_size_11",
      screen4x3().descriptor(0, 0, 4, 3, false).codes(11, {2048, 1, 2, 2050, 2049}).trailer());
  // Clear is 4096, which needs 13 bits, one more than GIF codes may have.
  add("min_code_size_12",
      screen4x3().descriptor(0, 0, 4, 3, false).codes(12, {4096, 1, 2, 4097}).trailer());

  // Corrupt code streams.
  add("code_past_next",
      screen4x3().descriptor(0, 0, 4, 3, false).codes(2, {4, 1, 9, 2, 5}).trailer());
  // With size 2 the first free code is 6. Right after a clear there is no previous code to build
  // it from, so even the next free code is invalid here.
  add("next_code_after_clear",
      screen4x3().descriptor(0, 0, 4, 3, false).codes(2, {4, 6, 1, 5}).trailer());
  add("no_end_code", screen4x3().descriptor(0, 0, 4, 3, false).codes(2, {4, 1, 2, 3, 1}).trailer());
  add("data_after_end_code",
      screen4x3().descriptor(0, 0, 4, 3, false).codes(2, {4, 1, 5, 2, 2, 2}).trailer());
  {
    // The dictionary fills and the stream goes on at 12 bits without a clear code.
    std::vector<int> codes{4};
    // Codes 6 to 4095 leave 4090 free entries, and each code after the first adds one, so the
    // dictionary is full after 4091 codes and about 200 more follow. Each is a single pixel, and
    // the 100 x 100 image has room for all 4300.
    for (int i = 0; i < 4300; ++i) codes.push_back(i % 3);
    codes.push_back(5);
    GifWriter gif;
    gif.header()
        .screen(100, 100, grey4, 1)
        .descriptor(0, 0, 100, 100, false)
        .codes(2, codes)
        .trailer();
    add("full_dictionary_no_clear", gif);
  }

  // Blocks cut short or out of place.
  add("cut_comment", screen4x3().raw({0x21, 0xFE, 5, 'a', 'b'}));
  // The sub-block announces 40 bytes, but the file ends after one.
  add("cut_image_data", screen4x3().descriptor(0, 0, 4, 3, false).raw({2, 40, 0x8C}));
  // The zero after 0x8C ends the image data, so the bytes 1, 0x2D and 0 stand where a new block
  // should start.
  add("zero_block_mid_image",
      screen4x3().descriptor(0, 0, 4, 3, false).raw({2, 1, 0x8C, 0, 1, 0x2D, 0}).trailer());
  add("stray_bytes", screen4x3().raw({0x00, 0x01, 0xFF}).image(0, 0, 4, 3, 2, kPixels).trailer());
  // The size byte says 3 where a graphic control block has 4; the next case says 5. Both keep
  // their terminator, so the image after them can still be found.
  add("short_graphic_control",
      screen4x3().raw({0x21, 0xF9, 0x03, 0x01, 0, 0, 0}).image(0, 0, 4, 3, 2, kPixels).trailer());
  add("long_graphic_control", screen4x3()
                                  .raw({0x21, 0xF9, 0x05, 0x05, 0, 0, 1, 9, 0})
                                  .image(0, 0, 4, 3, 2, kPixels)
                                  .trailer());
  // What the file says besides pixels, whole and cut short.
  add("loop_profile_xmp_comments", screen4x3()
                                       .loop(3)
                                       .iccProfile(Bytes(300, 0x2C), 100)
                                       .xmp("<x:xmpmeta/>")
                                       .comment("one")
                                       .gce(2, true, 1, 65535)
                                       .image(0, 0, 4, 3, 2, kPixels)
                                       .comment("two")
                                       .trailer()
                                       .raw({0, 0x3B}));
  add("cut_profile",
      screen4x3()
          .raw({0x21, 0xFF, 11})
          .raw(Bytes{'I', 'C', 'C', 'R', 'G', 'B', 'G', '1', '0', '1', '2', 200, 1, 2}));
  add("cut_loop_extension",
      screen4x3()
          .raw({0x21, 0xFF, 11})
          .raw(Bytes{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1}));
  {
    GifWriter gif;
    gif.header().screen(2, 2, grey4, 1);
    // The 1 x 1 images walk over the four pixels of the screen in turn, and the frame count goes
    // past what one byte can hold.
    for (int i = 0; i < 300; ++i)
      gif.gce(1, i % 2, 3).image(i % 2, i / 2 % 2, 1, 1, 2, {uint8_t(i % 4)});
    add("three_hundred_frames", gif.trailer());
  }
  return seeds;
}

// The steering bytes must come first, as the target reads them ahead of the GIF. One check after
// both writes is enough to catch a failed open too, since a stream that has failed stays failed.
void writeFile(const std::string& path, const Bytes& steering, const Bytes& gif) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(steering.data()), std::streamsize(steering.size()));
  out.write(reinterpret_cast<const char*>(gif.data()), std::streamsize(gif.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  // The result is ignored because the folder may already exist; if it could not be made, the first
  // writeFile() reports it and exits. Parent folders are not created.
  mkdir(folder.c_str(), 0755);

  std::vector<Seed> seeds = cornerCases();
  for (const robustness::Fixture& fixture : robustness::allFixtures())
    seeds.push_back({fixture.name, fixture.bytes});
  for (const giftest::RandomGif& random : giftest::randomGifs())
    seeds.push_back({random.name, random.bytes});

  // Counts files, not GIFs: each GIF kept gives one file per steering, such as "no_image-rows" and
  // "no_image-spans".
  int written = 0;
  for (const Seed& seed : seeds) {
    if (seed.gif.size() > kMaxSeedBytes) continue;
    for (const auto& [steeringName, steering] : kSteerings) {
      writeFile(folder + "/" + seed.name + "-" + steeringName, steering, seed.gif);
      ++written;
    }
  }
  std::printf("wrote %d seeds to %s\n", written, folder.c_str());
  return 0;
}
