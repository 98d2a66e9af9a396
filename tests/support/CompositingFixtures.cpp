#include "CompositingFixtures.h"

namespace giftest {

namespace {

constexpr int T = 7;  // the transparent index, where a fixture has one

}  // namespace

// Built when asked for: other files' static objects use them.
Bytes compositingGlobalPalette() {
  return paletteOf({{0, 0, 0},
                    {200, 30, 30},
                    {30, 200, 30},
                    {30, 30, 200},
                    {200, 200, 30},
                    {30, 200, 200},
                    {200, 30, 200},
                    {250, 250, 250}});
}

Bytes compositingLocalPalette() {
  return paletteOf({{10, 10, 10},
                    {90, 0, 0},
                    {0, 90, 0},
                    {0, 0, 90},
                    {90, 90, 0},
                    {0, 90, 90},
                    {90, 0, 90},
                    {120, 120, 120}});
}

// Three images on a 4 x 3 screen, each under disposal d: image 0 covers it,
// image 1 sits in the middle with holes, image 2 overlaps both.
Bytes disposalFixture(int disposal, bool transparency) {
  const Bytes global = compositingGlobalPalette();
  GifWriter gif;
  gif.header().screen(4, 3, global, 2, 4);
  gif.gce(disposal, transparency, T).image(0, 0, 4, 3, 3, {1, 1, 2, 2, 1, T, 2, 2, 3, 3, 3, 3});
  gif.gce(disposal, transparency, T).image(1, 1, 2, 2, 3, {4, T, T, 5});
  gif.gce(disposal, transparency, T).image(0, 0, 3, 2, 3, {6, T, 6, T, 5, T});
  gif.gce(disposal, transparency, T).image(2, 2, 2, 1, 3, {T, 1});
  return gif.trailer().bytes();
}

std::vector<CompositingFixture> compositingFixtures() {
  const Bytes global = compositingGlobalPalette();
  std::vector<CompositingFixture> fixtures;
  for (int disposal = 0; disposal <= 7; ++disposal)
    for (bool transparency : {false, true})
      fixtures.push_back({"disposal " + std::to_string(disposal) +
                              (transparency ? " with transparency" : " without transparency"),
                          "disposal_" + std::to_string(disposal) +
                              (transparency ? "_transparent.gif" : "_opaque.gif"),
                          disposalFixture(disposal, transparency)});
  {
    // Pixels kept under a local table keep the global colours they were
    // drawn with.
    GifWriter gif;
    gif.header().screen(4, 2, global, 2, 0);
    gif.gce(1, false, 0).image(0, 0, 4, 2, 3, {1, 2, 3, 4, 5, 6, 1, 2});
    gif.gce(1, true, T)
        .image(1, 0, 3, 2, 3, {T, 2, T, 3, T, T}, false, compositingLocalPalette(), 2);
    gif.gce(1, true, T).image(0, 1, 2, 1, 3, {T, 5});
    fixtures.push_back(
        {"local table with kept pixels", "local_table_kept.gif", gif.trailer().bytes()});
  }
  {
    // Restoring the first image brings back the transparent screen.
    GifWriter gif;
    gif.header().screen(4, 3, global, 2, 2);
    gif.gce(3, false, 0).image(1, 0, 2, 2, 3, {1, 2, 3, 4});
    gif.gce(3, true, T).image(0, 1, 3, 2, 3, {5, T, 6, T, 1, 1});
    gif.gce(0, false, 0).image(3, 2, 1, 1, 3, {2});
    fixtures.push_back(
        {"restore to previous of the first image", "restore_first.gif", gif.trailer().bytes()});
  }
  {
    // Restoring an image that covers the screen brings back what the images
    // before it drew, however that frame was reached.
    GifWriter gif;
    gif.header().screen(4, 3, global, 2, 0);
    gif.gce(0, false, 0).image(0, 0, 4, 3, 3, Bytes(12, 1));
    gif.gce(0, false, 0).image(1, 1, 1, 1, 3, {2});
    gif.gce(3, false, 0).image(0, 0, 4, 3, 3, Bytes(12, 3));
    gif.gce(0, false, 0).image(0, 0, 1, 1, 3, {4});
    gif.gce(0, false, 0).image(3, 2, 1, 1, 3, {5});
    fixtures.push_back({"restore to previous of an image over the whole screen",
                        "restore_covering.gif", gif.trailer().bytes()});
  }
  {
    // Rows are cut at the right edge, not wrapped, and rows below the screen
    // are dropped; disposal 2 clears only what lies inside.
    GifWriter gif;
    gif.header().screen(4, 3, global, 2, 0);
    gif.gce(0, false, 0).image(0, 0, 4, 3, 3, Bytes(12, 3));
    gif.gce(2, false, 0).image(2, 1, 4, 4, 3, {1, 2, 4, 5, 6, 1, 2, 4, 5, 6, 1, 2, 4, 5, 6, 1});
    gif.gce(0, true, T).image(1, 2, 5, 2, 3, {T, 6, 6, 6, 6, 5, 5, 5, 5, 5});
    fixtures.push_back(
        {"image past the right and bottom edges", "past_edges.gif", gif.trailer().bytes()});
  }
  {
    // An interlaced image taller than the screen: its later passes still
    // draw the rows that lie inside.
    GifWriter gif;
    gif.header().screen(4, 3, global, 2, 0);
    gif.gce(0, false, 0).image(0, 0, 4, 3, 3, Bytes(12, 1));
    Bytes tall;
    for (int row = 0; row < 9; ++row)
      for (int x = 0; x < 4; ++x) tall.push_back(uint8_t(row % 6 + (x == 3 ? 0 : 1)));
    gif.gce(1, true, T).image(0, 1, 4, 9, 3, tall, true);
    gif.gce(0, false, 0).image(0, 0, 1, 1, 3, {4});
    fixtures.push_back(
        {"interlaced image taller than the screen", "interlaced_tall.gif", gif.trailer().bytes()});
  }
  return fixtures;
}

}  // namespace giftest
