#include "IndexedCompositor.h"

#include <cstring>

namespace gif {

namespace {

// A snapshot also holds the palette and whether it is the global one.
constexpr int64_t kSnapshotPaletteBytes = kPaletteEntries * 3 + 1;

}  // namespace

// Writes decoded pixels span by span, row by row, until they run out or the
// canvas is full. A row of an interlaced image that falls at or beyond the
// canvas's end is dropped and the next pass goes on above it, as rows below
// the screen are dropped in the standard model; once a pixel of the last pass
// (or of an image that is not interlaced) falls there, every later row lies
// further down and the rest of the image is dropped.
class IndexedCompositor::Writer {
 public:
  Writer(IndexedCompositor& canvas, const PixelCursor& cursor) : canvas_(canvas), cursor(cursor) {}

  bool full() const { return cursor.pos >= cursor.canvasEnd && inLastPass(); }

  // Called once per stretch of the stage; kept out of the decoder's loop, whose
  // registers it would otherwise take.
  __attribute__((noinline)) bool write(const uint8_t* pixels, int64_t count) {
    while (count > 0) {
      if (cursor.pos >= cursor.canvasEnd) {
        if (inLastPass()) return true;
        dropRowRest(pixels, count);
        continue;
      }
      const int64_t room = cursor.limit - cursor.pos;
      const int span = int(room < count ? room : count);
      canvas_.writeSpan(cursor.pos, pixels, span);
      pixels += span;
      count -= span;
      cursor.pos += span;
      if (cursor.pos > cursor.reached) cursor.reached = cursor.pos;
      if (cursor.pos >= cursor.rowEnd) cursor.nextRow();
    }
    return full();
  }

 private:
  bool inLastPass() const { return !cursor.interlaced || cursor.pass == kInterlacePasses - 1; }

  // Steps over what is left of an interlaced row past the canvas's end.
  void dropRowRest(const uint8_t*& pixels, int64_t& count) {
    const int64_t rest = cursor.rowEnd - cursor.pos;
    const int64_t skipped = rest < count ? rest : count;
    pixels += skipped;
    count -= skipped;
    cursor.pos += skipped;
    if (cursor.pos >= cursor.rowEnd) cursor.nextRow();
  }

  IndexedCompositor& canvas_;

 public:
  PixelCursor cursor;
};

IndexedCompositor::IndexedCompositor(const CanvasInput& input)
    : Compositor(input), canvas_(new uint8_t[size_t(pixels() > 0 ? pixels() : 1)]) {
  // Pixels no image reaches show the background colour. The fill waits for
  // the first image, which usually writes every pixel itself.
  repack();  // black and opaque until an image sets colours
}

void IndexedCompositor::draw(int index) {
  imageCoveredCanvas_ = false;
  imageRanOn_ = false;
  useControlValues(index);
  decodeImage(in_, index, *this);
  if (index == 0) fillBackground(0);  // when the first image decoded no pixels
  if (placementCovers(index) && !imageCoveredCanvas_) in_.images[size_t(index)].fallsShort = true;
  if (imageRanOn_) in_.images[size_t(index)].ranOn = true;
}

// Puts an image's own transparency in force for compositing it and for the
// alpha of its frame, and the disposal of the image before it as the rule for
// its transparent pixels. The first image has none before it.
void IndexedCompositor::useControlValues(int index) {
  previousDisposal_ = index > 0 ? image(index - 1).disposal : 0;
  const bool transparency = image(index).hasTransparency;
  const uint8_t transparent = image(index).transparentIndex;
  if (transparency == hasTransparency_ && transparent == transparentIndex_) return;
  // Only the alpha of the two indices changes, not the colours.
  if (deliveredTransparentIndex() >= 0) palette_.setAlpha(transparentIndex_, 255);
  hasTransparency_ = transparency;
  transparentIndex_ = transparent;
  if (deliveredTransparentIndex() >= 0) palette_.setAlpha(transparentIndex_, 0);
}

// The local table, black past its size, or the global table alone.
bool IndexedCompositor::takePalette(const ImageDescriptor& descriptor) {
  const Colour* global = in_.screen.globalPalette;
  const Palette::Change change = palette_.take(in_.source, descriptor, global);
  if (change == Palette::Change::cut) return false;
  if (change == Palette::Change::changed) repack();
  return true;
}

IndexedCompositor::Writer IndexedCompositor::startImage(const ImageDescriptor& descriptor) {
  const PixelCursor cursor(descriptor, width(), height());
  if (!coversFromStart(descriptor, width())) fillBackground(0);
  return Writer(*this, cursor);
}

void IndexedCompositor::finishImage(const ImageDescriptor& descriptor, const Writer& writer) {
  // Every pixel written lies between the image's first position and the
  // furthest one reached.
  markRowsStale(int64_t(descriptor.top) * width() + descriptor.left, writer.cursor.reached);
  imageCoveredCanvas_ = coveredCanvas(descriptor, writer.cursor, width(), height());
  imageRanOn_ = ranOn(descriptor, writer.cursor);
  fillBackground(writer.cursor.reached);
}

// Writes a span of pixels that lies inside one image row and inside the
// canvas, applying the transparency rule of the disposal in force.
inline void IndexedCompositor::writeSpan(int64_t pos, const uint8_t* pixels, int count) {
  if (pixelAlpha_) {
    writeSpanWithAlpha(pos, pixels, count);
    return;
  }
  uint8_t* out = canvas_.get() + pos;
  const uint8_t transparent = transparentIndex_;
  // Written as selects over the whole span, which the compiler vectorises.
  if (hasTransparency_ && previousDisposal_ == kDisposalKeep) {
    for (int i = 0; i < count; ++i) out[i] = pixels[i] == transparent ? out[i] : pixels[i];
  } else if (hasTransparency_ && previousDisposal_ == kDisposalBackground) {
    const uint8_t background = in_.screen.backgroundIndex;
    for (int i = 0; i < count; ++i) out[i] = pixels[i] == transparent ? background : pixels[i];
  } else {
    std::memcpy(out, pixels, size_t(count));
  }
}

// writeSpan with each written pixel's alpha: 0 where the index written is the
// image's transparent one, 255 elsewhere; a kept pixel keeps its own.
void IndexedCompositor::writeSpanWithAlpha(int64_t pos, const uint8_t* pixels, int count) {
  uint8_t* out = canvas_.get() + pos;
  uint8_t* alpha = pixelAlpha_.get() + pos;
  if (!hasTransparency_) {
    std::memcpy(out, pixels, size_t(count));
    std::memset(alpha, 255, size_t(count));
    return;
  }
  const uint8_t transparent = transparentIndex_;
  if (previousDisposal_ == kDisposalKeep) {
    // The kept pixel and alpha are read whether kept or not: with no
    // conditional load the compiler vectorises the loop.
    for (int i = 0; i < count; ++i) {
      const uint8_t pixel = pixels[i];
      const uint8_t kept = out[i];
      const uint8_t keptAlpha = alpha[i];
      const bool keep = pixel == transparent;
      out[i] = keep ? kept : pixel;
      alpha[i] = keep ? keptAlpha : 255;
    }
    return;
  }
  const bool background = previousDisposal_ == kDisposalBackground;
  const uint8_t backgroundIndex = in_.screen.backgroundIndex;
  for (int i = 0; i < count; ++i) {
    const uint8_t value = background && pixels[i] == transparent ? backgroundIndex : pixels[i];
    out[i] = value;
    alpha[i] = value == transparent ? 0 : 255;
  }
}

// Gives a fresh canvas the background colour from position from to its end.
void IndexedCompositor::fillBackground(int64_t from) {
  if (!canvasFresh_) return;
  const int64_t end = pixels();
  const uint8_t background = in_.screen.backgroundIndex;
  std::memset(canvas_.get() + from, background, size_t(end - from));
  // Pixels no image wrote have their alpha as the first image gives it.
  if (pixelAlpha_)
    std::memset(pixelAlpha_.get() + from,
                hasTransparency_ && background == transparentIndex_ ? 0 : 255, size_t(end - from));
  markRowsStale(from, end);
  canvasFresh_ = false;
}

void IndexedCompositor::reset() {
  canvasFresh_ = true;  // the first image puts the background back
  // The palette as construction began it too: an image cut short before its
  // colour table leaves it as it finds it.
  std::memset(palette_.colours, 0, sizeof palette_.colours);
  palette_.isGlobal = false;
  repack();
}

// Whether an image's descriptor places it over every canvas pixel. Positions
// run on past the right edge, so only an image as wide as the canvas writes
// each pixel once.
bool IndexedCompositor::placementCovers(int index) const {
  const ImageDescriptor& placed = image(index).descriptor;
  if (placed.left != 0 || placed.top != 0) return false;
  if (placed.height < height()) return false;
  return placed.width == width();
}

// Its transparent pixels keep the canvas only under disposal 1 before it.
bool IndexedCompositor::replacesCanvas(int index) const {
  if (!placementCovers(index) || image(index).fallsShort) return false;
  return !image(index).hasTransparency || image(index - 1).disposal != kDisposalKeep;
}

bool IndexedCompositor::transparencySettingsDiffer() const {
  const ImageRecord& first = image(0);
  for (const ImageRecord& record : in_.images)
    if (record.hasTransparency != first.hasTransparency ||
        record.transparentIndex != first.transparentIndex)
      return true;
  return false;
}

// When the images' transparency settings differ, each pixel keeps the alpha
// the image that wrote it gave it. So far only image 0 has been composited,
// and its own rule decides every pixel, background included.
void IndexedCompositor::finishIndexing() {
  if (!transparencySettingsDiffer()) return;
  const int64_t count = pixels();
  pixelAlpha_.reset(new uint8_t[size_t(count > 0 ? count : 1)]);
  if (!hasTransparency_) {
    std::memset(pixelAlpha_.get(), 255, size_t(count));
  } else {
    // Locals, which the byte stores cannot alias.
    const uint8_t* indices = canvas_.get();
    uint8_t* alpha = pixelAlpha_.get();
    const uint8_t transparent = transparentIndex_;
    for (int64_t p = 0; p < count; ++p) alpha[p] = indices[p] == transparent ? 0 : 255;
  }
  repack();  // the palette's alpha is 255 throughout from here
}

// Whether the standard model can give different frames, from the scan and
// image 0's decode: a local table, a transparent colour, a first image that
// leaves part of the canvas to the background or whose data ran on past its
// last row, a disposal 2 or 3 that acts on a later image, or a later image
// that this model places otherwise. Only when nothing else tells are later
// images whose data could run on past their last row counted out.
bool IndexedCompositor::framesCanDiffer() const {
  if (!placementCovers(0) || image(0).fallsShort || image(0).ranOn) return true;
  const int count = int(in_.images.size());
  for (int i = 0; i < count; ++i) {
    if (image(i).descriptor.hasLocalTable || image(i).hasTransparency) return true;
    if (i + 1 < count &&
        (image(i).disposal == kDisposalBackground || image(i).disposal == kDisposalPrevious))
      return true;
    if (i > 0 && runsPastRightEdge(image(i).descriptor)) return true;
  }
  for (int i = 1; i < count; ++i)
    if (!stopsAtCanvasEnd(image(i).descriptor) && dataRunsOn(i)) return true;
  return false;
}

// This model continues rows past the right edge on the next canvas row,
// where the standard one cuts them.
bool IndexedCompositor::runsPastRightEdge(const ImageDescriptor& placed) const {
  return placed.width > 0 && placed.height > 0 && placed.left + placed.width > width();
}

// Whether the image's rows reach the canvas's end before its data could run
// on past its last row (for an interlaced one, a row of its last pass: two
// rows below the bottom, one of them odd), or it writes nothing at all.
bool IndexedCompositor::stopsAtCanvasEnd(const ImageDescriptor& placed) const {
  if (placed.width == 0 || placed.height == 0 || placed.top >= height()) return true;
  if (placed.interlaced) return placed.height >= 2 && placed.top + placed.height >= height() + 2;
  const int64_t lastRowEnd =
      int64_t(placed.top + placed.height - 1) * width() + placed.left + placed.width;
  return lastRowEnd >= pixels();
}

namespace {

// Counts decoded pixels, and takes no more once they pass the image's own.
struct PixelCounter {
  int64_t imagePixels;
  int64_t counted = 0;
  bool write(const uint8_t*, int64_t count) {
    counted += count;
    return counted > imagePixels;
  }
};

}  // namespace

// Whether an image's data holds more pixels than the image, which this model
// writes again from its top row and the standard one drops: found by
// decoding it with nothing written. The stream is left anywhere, as every
// composite starts with a seek.
bool IndexedCompositor::dataRunsOn(int index) const {
  ByteSource& in = in_.source;
  ImageDescriptor placed;
  if (!in.seek(image(index).offset) || !readImageDescriptor(in, placed)) return false;
  if (placed.hasLocalTable && !in.skipBytes(3 * placed.localEntries)) return false;
  const int minCodeSize = in.readByte();
  if (minCodeSize == EOF || minCodeSize > kMaxMinCodeSize) return false;
  PixelCounter counter{int64_t(placed.width) * placed.height};
  decodeLzw(in, in_.stage, minCodeSize, counter);
  return counter.counted > counter.imagePixels;
}

// An image cut short before its colour table leaves the palette as the image
// before it set it, so the palette is part of the state.
int64_t IndexedCompositor::stateBytes() const {
  return pixels() * (pixelAlpha_ ? 2 : 1) + kSnapshotPaletteBytes;
}

void IndexedCompositor::saveState(uint8_t* at) const {
  std::memcpy(at, canvas_.get(), size_t(pixels()));
  at += pixels();
  if (pixelAlpha_) std::memcpy(at, pixelAlpha_.get(), size_t(pixels()));
  if (pixelAlpha_) at += pixels();
  std::memcpy(at, palette_.colours, sizeof palette_.colours);
  at[sizeof palette_.colours] = palette_.isGlobal;
}

void IndexedCompositor::restoreState(const uint8_t* snapshot) {
  restoreCanvasRows(snapshot, pixelAlpha_ ? snapshot + pixels() : nullptr);
  const uint8_t* saved = snapshot + pixels() * (pixelAlpha_ ? 2 : 1);
  canvasFresh_ = false;
  if (std::memcmp(palette_.colours, saved, sizeof palette_.colours) == 0 &&
      palette_.isGlobal == bool(saved[sizeof palette_.colours]))
    return;
  std::memcpy(palette_.colours, saved, sizeof palette_.colours);
  palette_.isGlobal = saved[sizeof palette_.colours];
  repack();  // which marks every kept row stale
}

// Copies a snapshot's canvas rows (and their alpha) back. Kept coloured rows
// stay ready where the snapshot holds the same pixels, as it mostly does for
// the frames near the one on the canvas.
void IndexedCompositor::restoreCanvasRows(const uint8_t* indices, const uint8_t* alpha) {
  const int64_t canvasWidth = width();
  uint8_t* canvas = canvas_.get();
  for (int y = 0; y < height(); ++y) {
    const int64_t at = int64_t(y) * canvasWidth;
    const bool same =
        std::memcmp(canvas + at, indices + at, size_t(canvasWidth)) == 0 &&
        (!alpha || std::memcmp(pixelAlpha_.get() + at, alpha + at, size_t(canvasWidth)) == 0);
    if (same) continue;
    std::memcpy(canvas + at, indices + at, size_t(canvasWidth));
    if (alpha) std::memcpy(pixelAlpha_.get() + at, alpha + at, size_t(canvasWidth));
    markRowsStale(at, at + canvasWidth);
  }
}

}  // namespace gif
