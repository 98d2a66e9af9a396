/*
 * Builds batches of pseudo-random GIFs in memory: single images, animations that keep what is
 * below each patch, animations mixing all disposal codes, and tiny, mostly opaque ones whose
 * images may hold too few or too many pixels. Each generator makes one Dice from its seed and
 * passes it by reference to the helpers, so adding, removing or moving a draw changes what is
 * generated after it. GifWriter appends in call order, so a control block has to come before its
 * image and the trailer last. Only the single-image generator returns colour indices beside the
 * bytes.
 */
#include "RandomGif.h"

#include <algorithm>
#include <random>

#include "GifWriter.h"

namespace giftest {

namespace {

// std::uniform_int_distribution differs between standard libraries, while
// mt19937's raw output is fixed by the standard; the slight bias of a modulo
// does not matter here.
class Dice {
 public:
  explicit Dice(uint32_t seed) : engine_(seed) {}
  // Both ends are included: for 1 to 6, a raw value of 20 gives 1 + 20 % 6 = 3. hi must not be
  // below lo; hi = lo - 1 would make the divisor 0.
  int between(int lo, int hi) { return lo + int(engine_() % uint32_t(hi - lo + 1)); }
  // 0 never succeeds and 100 always does, but either still uses up one draw.
  bool chance(int percent) { return between(1, 100) <= percent; }

 private:
  std::mt19937 engine_;
};

// The order must match contentNames, which is indexed by the enumerator's value. Callers pick one
// with Content(dice.between(0, 5)), so a seventh kind also needs a name there and a wider range in
// those calls.
enum class Content { Noise, Runs, Gradient, SingleColour, Stripes, FewColours };
const char* const contentNames[] = {"noise", "runs", "gradient", "flat", "stripes", "few"};

// Returns width * height indices, each below colours, which must lie in 1 to 256 for the casts to
// uint8_t to keep the value.
Bytes makeIndices(Dice& dice, Content content, int width, int height, int colours) {
  Bytes out(size_t(width) * size_t(height));
  const auto pick = [&] { return uint8_t(dice.between(0, colours - 1)); };
  switch (content) {
    case Content::Noise:
      for (auto& index : out) index = pick();
      break;
    case Content::Runs:
      for (size_t i = 0; i < out.size();) {
        const uint8_t colour = pick();
        // The last run is cut off where the image ends.
        for (int n = dice.between(1, 64); n > 0 && i < out.size(); --n) out[i++] = colour;
      }
      break;
    // Each row starts two colours further on: with 4 colours, x = 3 and y = 1 give 5 % 4 = 1.
    case Content::Gradient:
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          out[size_t(y) * size_t(width) + size_t(x)] = uint8_t((x + 2 * y) % colours);
      break;
    case Content::SingleColour:  // one long run: long LZW strings, one code per KwKwK step
      std::fill(out.begin(), out.end(), pick());
      break;
    case Content::Stripes: {
      // Makes diagonal steps of square blocks: with band 3, the pixel at x = 7, y = 4 gets 2 + 1 =
      // 3, then modulo colours.
      const int band = dice.between(1, 9);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          out[size_t(y) * size_t(width) + size_t(x)] = uint8_t((x / band + y / band) % colours);
      break;
    }
    case Content::FewColours: {
      // With one or two colours there are fewer than three to choose from, and the indices must
      // stay inside the table.
      const int used = std::min(colours, 3);
      for (auto& index : out) index = uint8_t(dice.between(0, used - 1));
      break;
    }
  }
  return out;
}

Bytes randomPalette(Dice& dice, int entries) {
  Bytes rgb(size_t(entries) * 3);
  for (auto& component : rgb) component = uint8_t(dice.between(0, 255));
  return rgb;
}

}  // namespace

std::vector<RandomGif> randomGifs(uint32_t seed, int count) {
  Dice dice(seed);
  std::vector<RandomGif> gifs;
  for (int n = 0; n < count; ++n) {
    // Mostly small images; every eighth is large noise, which fills the
    // dictionary and forces clear codes mid-stream.
    const bool fillsDictionary = n % 8 == 0;
    // Large noise has sides of 150 to 300, so at least 22500 pixels. The chance(25) is not drawn
    // for those files, because the left operand already decides.
    const int maxSide = fillsDictionary || dice.chance(25) ? 300 : 40;
    const int width = dice.between(fillsDictionary ? 150 : 1, maxSide);
    const int height = dice.between(fillsDictionary ? 150 : 1, maxSide);
    const bool placed = dice.chance(30);
    const int left = placed ? dice.between(0, 20) : 0;
    const int top = placed ? dice.between(0, 20) : 0;
    // The screen always holds the whole image: left 5 and width 30 give a screen 35 to 55 wide.
    const int screenWidth = left + width + (placed ? dice.between(0, 20) : 0);
    const int screenHeight = top + height + (placed ? dice.between(0, 20) : 0);

    // Need not be a power of two. With 5 colours the size code is 2, for 8 entries; screen() pads
    // the rest with black, and no pixel uses the padding.
    const int colours = dice.chance(20) ? 256 : dice.between(2, 256);
    const int sizeCode = sizeCodeFor(colours);
    const int minCodeSize = minCodeSizeFor(colours);
    const bool local = dice.chance(35);
    const bool alsoGlobal = local && dice.chance(50);
    const bool interlaced = dice.chance(35);
    const auto content = fillsDictionary ? Content::Noise : Content(dice.between(0, 5));

    const Bytes palette = randomPalette(dice, colours);
    // 0 means no global table at all: globalRgb is then empty and the background index falls back
    // to 0.
    const int globalEntries = local ? (alsoGlobal ? dice.between(2, 256) : 0) : colours;
    const Bytes globalRgb =
        local ? (alsoGlobal ? randomPalette(dice, globalEntries) : Bytes{}) : palette;
    const int background = globalEntries ? dice.between(0, globalEntries - 1) : 0;
    const Bytes indices = makeIndices(dice, content, width, height, colours);

    // Decides the signature as well: extensions are written only under GIF89a.
    const bool extensions = dice.chance(40);
    GifWriter gif;
    gif.header(extensions ? "GIF89a" : "GIF87a")
        .screen(screenWidth, screenHeight, globalRgb, local ? sizeCodeFor(globalEntries) : sizeCode,
                background);
    if (extensions)
      gif.comment("random " + std::to_string(n))
          .gce(dice.between(0, 3), dice.chance(50), dice.between(0, colours - 1),
               dice.between(0, 100));
    gif.image(left, top, width, height, minCodeSize, indices, interlaced, local ? palette : Bytes{},
              local ? sizeCode : 0)
        .trailer();

    // Letters, digits and underscores only, so it can name a parameterised test.
    std::string name = "rnd" + std::to_string(n) + "_" + std::to_string(width) + "x" +
                       std::to_string(height) + "_c" + std::to_string(colours) + "_" +
                       contentNames[int(content)];
    if (placed) name += "_at" + std::to_string(left) + "_" + std::to_string(top);
    if (interlaced) name += "_interlaced";
    if (local) name += alsoGlobal ? "_local_global" : "_local";
    // These indices are in display order even for an interlaced image, since image() reorders only
    // what it writes.
    gifs.push_back({name, gif.bytes(), indices});
  }
  return gifs;
}

// Pixels come from the lower half of the table and transparent indices from
// the upper half, so no index left on the screen is ever a later image's
// transparent one: there the reader's canvas of indices would give another
// alpha than the usual rules.
std::vector<RandomGif> randomAnimations(uint32_t seed, int count) {
  Dice dice(seed);
  std::vector<RandomGif> gifs;
  for (int n = 0; n < count; ++n) {
    const int width = dice.between(1, 90);
    const int height = dice.between(1, 70);
    const int colours = 1 << dice.between(1, 8);  // a whole table: every index has a colour
    // With 8 colours, pixels use 0 to 3 and transparent indices 4 to 7. With 2 colours, index 0 is
    // the only one drawn and 1 is the transparent one.
    const int drawn = colours / 2;
    const auto transparentIndex = [&] { return dice.between(drawn, colours - 1); };
    const int frames = dice.between(2, 9);
    // Odd-numbered files flag transparency on the first image, though none of its pixels has the
    // transparent index.
    const bool fourChannels = n % 2 == 1;

    GifWriter gif;
    gif.header().screen(width, height, randomPalette(dice, colours), sizeCodeFor(colours),
                        dice.between(0, colours - 1));
    const int minCodeSize = minCodeSizeFor(colours);
    gif.gce(1, fourChannels, fourChannels ? transparentIndex() : 0);
    const auto content = Content(dice.between(0, 5));
    gif.image(0, 0, width, height, minCodeSize, makeIndices(dice, content, width, height, drawn));
    for (int k = 1; k < frames; ++k) {
      // Patches stay inside the screen: with width 10 and left 7, w is 1 to 3. As left is at most
      // width - 1, the range for w is never empty.
      const int left = dice.between(0, width - 1);
      const int top = dice.between(0, height - 1);
      const int w = dice.between(1, width - left);
      const int h = dice.between(1, height - top);
      const int transparent = transparentIndex();
      Bytes patch = makeIndices(dice, Content(dice.between(0, 5)), w, h, drawn);
      // A chance applied to each pixel, so the share of holes actually made varies around it.
      const int holes = dice.between(0, 90);  // percent of the patch left transparent
      for (uint8_t& index : patch)
        if (dice.chance(holes)) index = uint8_t(transparent);
      gif.gce(1, true, transparent, dice.between(0, 10));
      gif.image(left, top, w, h, minCodeSize, patch, dice.chance(30));
    }
    gif.trailer();
    const std::string name = "anim" + std::to_string(n) + "_" + std::to_string(width) + "x" +
                             std::to_string(height) + "_c" + std::to_string(colours) + "_f" +
                             std::to_string(frames);
    gifs.push_back({name, gif.bytes(), {}});
  }
  return gifs;
}

std::vector<RandomGif> randomDisposalAnimations(uint32_t seed, int count) {
  Dice dice(seed);
  std::vector<RandomGif> gifs;
  for (int n = 0; n < count; ++n) {
    const int width = dice.between(1, 40);
    const int height = dice.between(1, 30);
    const int colours = 1 << dice.between(1, 8);
    const int minCodeSize = minCodeSizeFor(colours);
    const int frames = dice.between(2, 12);
    GifWriter gif;
    gif.header().screen(width, height, randomPalette(dice, colours), sizeCodeFor(colours),
                        dice.between(0, colours - 1));
    for (int k = 0; k < frames; ++k) {
      // A third cover the screen; the others land anywhere, edges included.
      const bool covers = dice.chance(33);
      // left may equal width, which puts the image wholly off the screen, and w may reach width +
      // 4, so images can also run past the right edge.
      const int left = covers ? 0 : dice.between(0, width);
      const int top = covers ? 0 : dice.between(0, height);
      const int w = covers ? width : dice.between(1, width + 4);
      const int h = covers ? height : dice.between(1, height + 4);
      const bool transparency = dice.chance(60);
      // Taken from the whole table, unlike in randomAnimations, so pixels of the pattern itself
      // can turn out transparent too.
      const int transparent = dice.between(0, colours - 1);
      Bytes patch = makeIndices(dice, Content(dice.between(0, 5)), w, h, colours);
      if (transparency) {
        const int holes = dice.between(0, 80);
        for (uint8_t& index : patch)
          if (dice.chance(holes)) index = uint8_t(transparent);
      }
      const bool local = dice.chance(30);
      gif.gce(dice.between(0, 7), transparency, transparent, dice.between(0, 10));
      gif.image(left, top, w, h, minCodeSize, patch, dice.chance(25),
                local ? randomPalette(dice, colours) : Bytes{}, local ? sizeCodeFor(colours) : 0);
    }
    gif.trailer();
    const std::string name = "disposals" + std::to_string(n) + "_" + std::to_string(width) + "x" +
                             std::to_string(height) + "_c" + std::to_string(colours) + "_f" +
                             std::to_string(frames);
    gifs.push_back({name, gif.bytes(), {}});
  }
  return gifs;
}

namespace {

// One image of an opaque animation: its pixels in stream order, from half as
// many as it has to three times as many.
void addOpaqueImage(Dice& dice, GifWriter& gif, int left, int top, int w, int h, int colours) {
  const bool interlaced = dice.chance(35);
  const int pixels = w * h;
  // For 4 x 3 pixels the other half of the cases get 7 to 36 indices, so the data may end early or
  // run on past the image.
  const int count = dice.chance(50) ? pixels : dice.between(pixels / 2 + 1, 3 * pixels);
  // Made as a single row because count need not be a multiple of w.
  Bytes stream = makeIndices(dice, Content(dice.between(0, 5)), count, 1, colours);
  const bool local = dice.chance(5);
  // descriptor() and pixels() are called separately because image() would take the indices as
  // display order and reorder them when interlaced.
  gif.descriptor(left, top, w, h, interlaced, local ? randomPalette(dice, colours) : Bytes{},
                 local ? sizeCodeFor(colours) : 0);
  gif.pixels(minCodeSizeFor(colours), stream);
}

}  // namespace

std::vector<RandomGif> randomOpaqueAnimations(uint32_t seed, int count) {
  Dice dice(seed);
  std::vector<RandomGif> gifs;
  for (int n = 0; n < count; ++n) {
    const int width = dice.between(1, 12);
    const int height = dice.between(1, 12);
    const int colours = 1 << dice.between(1, 4);
    const int frames = dice.between(1, 4);
    GifWriter gif;
    gif.header().screen(width, height, randomPalette(dice, colours), sizeCodeFor(colours),
                        dice.between(0, colours - 1));
    for (int k = 0; k < frames; ++k) {
      // Mostly codes that leave the image in place; one in twenty clears or restores instead.
      const int disposal = dice.chance(5) ? dice.between(2, 3) : dice.between(0, 1);
      const bool transparency = dice.chance(5);
      gif.gce(disposal, transparency, dice.between(0, colours - 1));
      if (k == 0) {
        // The first image starts at the origin and covers the screen's full width and height;
        // about a third of them run 1 to 9 rows past the bottom.
        addOpaqueImage(dice, gif, 0, 0, width, height + (dice.chance(30) ? dice.between(1, 9) : 0),
                       colours);
        continue;
      }
      addOpaqueImage(dice, gif, dice.between(0, width), dice.between(0, height),
                     dice.between(1, width + 2), dice.between(1, height + 10), colours);
    }
    gif.trailer();
    const std::string name = "opaque" + std::to_string(n) + "_" + std::to_string(width) + "x" +
                             std::to_string(height) + "_f" + std::to_string(frames);
    gifs.push_back({name, gif.bytes(), {}});
  }
  return gifs;
}

}  // namespace giftest
