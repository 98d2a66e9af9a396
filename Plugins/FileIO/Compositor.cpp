/*
 * Picks the compositing model and keeps the active colour table in two forms. take() replaces only
 * the colours, so after Change::changed the packed entries are stale until pack() runs; setAlpha()
 * patches one packed entry in place.
 */
#include "Compositor.h"

#include "IndexedCompositor.h"
#include "StandardCompositor.h"

namespace gif {

std::unique_ptr<Compositor> makeCompositor(bool standard, const CanvasInput& input) {
  if (standard) return std::make_unique<StandardCompositor>(input);
  return std::make_unique<IndexedCompositor>(input);
}

void Palette::pack(int transparent) {
  for (int i = 0; i < kPaletteEntries; ++i) {
    const uint8_t alpha = i == transparent ? 0 : 255;
    const uint8_t rgba[4] = {colours[i][0], colours[i][1], colours[i][2], alpha};
    // Copied as bytes, so red comes first in memory on either byte order.
    std::memcpy(&packed[i], rgba, 4);
  }
}

void Palette::setAlpha(int index, uint8_t alpha) {
  uint8_t rgba[4];
  std::memcpy(rgba, &packed[index], 4);
  rgba[3] = alpha;
  std::memcpy(&packed[index], rgba, 4);
}

Palette::Change Palette::take(ByteSource& in, const ImageDescriptor& image, const Colour* global) {
  if (!image.hasLocalTable) {
    // Consecutive images without a local table need no copy or repacking.
    if (isGlobal) return Change::none;
    std::memcpy(colours, global, sizeof colours);
    isGlobal = true;
    return Change::changed;
  }
  // Read aside first, so a table cut midway leaves colours and isGlobal untouched.
  Colour local[kPaletteEntries];
  const int entries = image.localEntries;
  for (int i = 0; i < entries; ++i) {
    for (int c = 0; c < 3; ++c) {
      const int value = in.readByte();
      if (value == EOF) return Change::cut;
      local[i][c] = uint8_t(value);
    }
  }
  std::memcpy(colours, local, sizeof(Colour) * size_t(entries));
  // Indices past a short local table are black and opaque, as past a short
  // global one: the global table's colours are not the image's.
  std::memset(colours + entries, 0, sizeof(Colour) * size_t(kPaletteEntries - entries));
  // Otherwise a later image without a local table would return early above and keep these colours.
  isGlobal = false;
  return Change::changed;
}

}  // namespace gif
