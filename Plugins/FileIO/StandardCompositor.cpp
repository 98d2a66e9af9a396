#include "StandardCompositor.h"

#include <cstring>

namespace gif {

// Writes decoded pixels row by row, each row cut at the canvas's right edge
// and rows below the canvas dropped, until they run out or the image's last
// row is done.
class StandardCompositor::Writer {
 public:
  Writer(StandardCompositor& canvas, const PixelCursor& cursor) : canvas_(canvas), cursor(cursor) {}

  // Called once per stretch of the stage; kept out of the decoder's loop, whose
  // registers it would otherwise take.
  __attribute__((noinline)) bool write(const uint8_t* pixels, int64_t count) {
    const int canvasWidth = canvas_.width();
    const int visibleWidth = cursor.left < canvasWidth ? canvasWidth - cursor.left : 0;
    while (count > 0 && !cursor.wrapped) {
      const int64_t room = cursor.rowEnd - cursor.pos;
      const int span = int(room < count ? room : count);
      const int column = cursor.width - int(room);
      const int canvasRow = cursor.top + cursor.row;
      if (canvasRow < canvas_.height() && column < visibleWidth) {
        const int visible = column + span <= visibleWidth ? span : visibleWidth - column;
        const int64_t at = int64_t(canvasRow) * canvasWidth + cursor.left + column;
        if (uint8_t* indices = canvas_.indices_.get())
          std::memcpy(indices + at, pixels, size_t(visible));
        else
          canvas_.drawSpan(canvas_.colours_.get() + at, pixels, visible);
        if (at + visible > cursor.reached) cursor.reached = at + visible;
      }
      pixels += span;
      count -= span;
      cursor.pos += span;
      if (cursor.pos >= cursor.rowEnd) cursor.nextRow();
    }
    return cursor.wrapped;
  }

 private:
  StandardCompositor& canvas_;

 public:
  PixelCursor cursor;
};

StandardCompositor::StandardCompositor(const CanvasInput& input) : Compositor(input) {
  // The canvas is made as the first image is drawn.
  palette_.pack(-1);  // black and opaque until an image sets colours
}

void StandardCompositor::draw(int index) {
  const ImageRecord& record = image(index);
  imageCoveredCanvas_ = false;
  if (index == 0 && !colours_ && firstImageMayBeIndices() && drawFirstAsIndices()) return;
  useColours();
  // The first image's transparent pixels show the canvas under them: it must
  // be transparent before they are drawn.
  if (index == 0 && record.hasTransparency) fillBackground(0);
  disposeOnto(colours_.get());  // the disposal of the image before acts now
  forgetPending();
  if (record.disposal == kDisposalPrevious) saveRectangle(index);
  hasTransparency_ = record.hasTransparency;
  transparentIndex_ = record.transparentIndex;
  decodeImage(in_, index, *this);
  if (index == 0) fillBackground(0);  // when the first image decoded no pixels
  if (placementCovers(index) && !imageCoveredCanvas_) in_.images[size_t(index)].fallsShort = true;
  pendingDisposal_ = record.disposal;
  pendingImage_ = index;
}

// The local table, black past its size, or the global table alone. Transparent pixels are left
// undrawn, so every colour is opaque.
bool StandardCompositor::takePalette(const ImageDescriptor& descriptor) {
  const Colour* global = in_.screen.globalPalette;
  const Palette::Change change = palette_.take(in_.source, descriptor, global);
  if (change == Palette::Change::cut) return false;
  if (change == Palette::Change::changed) palette_.pack(-1);
  return true;
}

// Whether image 0, read from where the stream stands, is placed over every
// canvas pixel, so that its indices alone can show it: its transparent
// pixels show the fresh canvas, all bytes 0, which its table packed with 0
// on its transparent index gives them.
bool StandardCompositor::firstImageMayBeIndices() {
  if (pixels() == 0) return false;
  const int64_t start = in_.source.tell();
  ImageDescriptor placed;
  const bool read = readImageDescriptor(in_.source, placed);
  in_.source.seek(start);
  return read && placed.left == 0 && placed.top == 0 && placed.width >= width() &&
         placed.height >= height();
}

// Decodes image 0 as indices; false, with the stream back where it stood and
// no indices, when the decode does not write every canvas pixel (the image
// is damaged): the unwritten pixels are transparent, which only colours hold.
bool StandardCompositor::drawFirstAsIndices() {
  const int64_t start = in_.source.tell();
  if (!indices_) indices_.reset(new uint8_t[size_t(pixels())]);
  firstImageWhole_ = false;
  hasTransparency_ = image(0).hasTransparency;
  transparentIndex_ = image(0).transparentIndex;
  forgetPending();
  decodeImage(in_, 0, *this);
  if (firstImageWhole_) {
    palette_.pack(-1);
    if (hasTransparency_) palette_.packed[transparentIndex_] = 0;  // the fresh canvas's colour
    pendingDisposal_ = image(0).disposal;
    pendingImage_ = 0;
    return true;
  }
  indices_.reset();
  in_.source.seek(start);
  return false;
}

// Makes the colour canvas, colouring image 0's indices through its table
// when they are what the canvas holds: a second image is about to be drawn,
// or a state restored.
void StandardCompositor::useColours() {
  if (colours_) return;
  colours_.reset(new uint32_t[size_t(pixels() > 0 ? pixels() : 1)]);
  if (!indices_) return;
  for (int y = 0; y < height(); ++y)
    colourSpan(y, 0, width(), colours_.get() + int64_t(y) * width());
  indices_.reset();
  canvasFresh_ = false;
  palette_.pack(-1);  // images draw opaque colours
}

StandardCompositor::Writer StandardCompositor::startImage(const ImageDescriptor& descriptor) {
  const PixelCursor cursor(descriptor, width(), height());
  if (!indices_ && !coversFromStart(descriptor, width())) fillBackground(0);
  return Writer(*this, cursor);
}

void StandardCompositor::finishImage(const ImageDescriptor& descriptor, const Writer& writer) {
  if (indices_) {
    firstImageWhole_ = writer.cursor.wrapped;  // every image row, each over a whole canvas row
    return;
  }
  imageCoveredCanvas_ = coveredCanvas(descriptor, writer.cursor, width(), height());
  fillBackground(writer.cursor.reached);
}

// Draws a span of image pixels with the image's colours, leaving the canvas
// under its transparent ones.
inline void StandardCompositor::drawSpan(uint32_t* out, const uint8_t* pixels, int count) const {
  const uint32_t* colour = palette_.packed;
  if (!hasTransparency_) {
    for (int i = 0; i < count; ++i) out[i] = colour[pixels[i]];
    return;
  }
  const uint8_t transparent = transparentIndex_;
  for (int i = 0; i < count; ++i) out[i] = pixels[i] == transparent ? out[i] : colour[pixels[i]];
}

// Transparent, the canvas as the model starts it, from position from on.
void StandardCompositor::fillBackground(int64_t from) {
  if (!canvasFresh_) return;
  std::memset(colours_.get() + from, 0, sizeof(uint32_t) * size_t(pixels() - from));
  canvasFresh_ = false;
}

void StandardCompositor::reset() {
  canvasFresh_ = true;  // made transparent as image 0 is drawn
  forgetPending();
}

void StandardCompositor::forgetPending() {
  pendingDisposal_ = 0;
  rectangleSaved_ = false;
}

// Whether an image's descriptor places it over every canvas pixel; rows are
// cut at the right edge, so a wider image covers it too.
bool StandardCompositor::placementCovers(int index) const {
  const ImageDescriptor& placed = image(index).descriptor;
  if (placed.left != 0 || placed.top != 0) return false;
  if (placed.height < height()) return false;
  return placed.width >= width();
}

// Its transparent pixels would show the canvas, and restoring to what was
// before it brings the canvas back: even when it is the target, the frames
// after it go on from that restored canvas.
bool StandardCompositor::replacesCanvas(int index) const {
  if (!placementCovers(index) || image(index).fallsShort) return false;
  return !image(index).hasTransparency && image(index).disposal != kDisposalPrevious;
}

// Four channels unless every frame is opaque, which is so when image 0 writes
// every pixel with no transparent colour and no disposal clears a rectangle
// or restores one to what was before image 0. Transparent pixels of later
// images show the opaque canvas.
int StandardCompositor::channels() const {
  const int count = int(in_.images.size());
  if (image(0).hasTransparency || !placementCovers(0) || image(0).fallsShort) return 4;
  if (count > 1 && image(0).disposal == kDisposalPrevious) return 4;
  for (int i = 0; i + 1 < count; ++i)
    if (image(i).disposal == kDisposalBackground) return 4;
  return 3;
}

// The state the next image is drawn on: the colours after the pending
// disposal.
void StandardCompositor::saveState(uint8_t* to) const {
  uint32_t* colours = reinterpret_cast<uint32_t*>(to);
  for (int y = 0; y < height(); ++y) colourSpan(y, 0, width(), colours + int64_t(y) * width());
  disposeOnto(colours);
}

void StandardCompositor::restoreState(const uint8_t* from) {
  useColours();
  std::memcpy(colours_.get(), from, size_t(stateBytes()));
  forgetPending();  // the snapshot is taken after it
}

void StandardCompositor::colourSpan(int canvasRow, int from, int count, uint32_t* rgba) const {
  const int64_t at = int64_t(canvasRow) * width() + from;
  if (indices_)
    palette_.colour(indices_.get() + at, count, rgba);
  else
    std::memcpy(rgba, colours_.get() + at, sizeof(uint32_t) * size_t(count));
}

// The pending disposal acted on colours. Before the first image the canvas
// was transparent throughout, so restoring it clears its rectangle.
void StandardCompositor::disposeOnto(uint32_t* colours) const {
  const bool toClear = pendingDisposal_ == kDisposalBackground ||
                       (pendingDisposal_ == kDisposalPrevious && pendingImage_ == 0);
  if (toClear) clearRectangle(pendingImage_, colours);
  if (!toClear && pendingDisposal_ == kDisposalPrevious && rectangleSaved_)
    restoreRectangle(pendingImage_, colours);
}

// What an image's rectangle holds before it is drawn, for disposal 3. Held
// only until that disposal acts, in a buffer kept from image to image.
void StandardCompositor::saveRectangle(int index) {
  if (index == 0) return;  // what was before it is transparent: disposeOnto clears it
  int x0, y0, x1, y1;
  if (!clippedRectangle(index, x0, y0, x1, y1)) return;
  const int columns = x1 - x0;
  savedRectangle_.resize(size_t(columns) * size_t(y1 - y0));
  for (int y = y0; y < y1; ++y)
    std::memcpy(savedRectangle_.data() + int64_t(y - y0) * columns,
                colours_.get() + int64_t(y) * width() + x0, sizeof(uint32_t) * size_t(columns));
  rectangleSaved_ = true;
}

// The part of an image's rectangle inside the canvas, columns x0..x1-1 and
// rows y0..y1-1; false when nothing of it is.
bool StandardCompositor::clippedRectangle(int index, int& x0, int& y0, int& x1, int& y1) const {
  const ImageDescriptor& placed = image(index).descriptor;
  x0 = placed.left;
  y0 = placed.top;
  x1 = x0 + placed.width < width() ? x0 + placed.width : width();
  y1 = y0 + placed.height < height() ? y0 + placed.height : height();
  return x0 < x1 && y0 < y1;
}

void StandardCompositor::clearRectangle(int index, uint32_t* colours) const {
  int x0, y0, x1, y1;
  if (!clippedRectangle(index, x0, y0, x1, y1)) return;
  for (int y = y0; y < y1; ++y)
    std::memset(colours + int64_t(y) * width() + x0, 0, sizeof(uint32_t) * size_t(x1 - x0));
}

// Puts the saved rectangle of an image back into colours.
void StandardCompositor::restoreRectangle(int index, uint32_t* colours) const {
  int x0, y0, x1, y1;
  if (!clippedRectangle(index, x0, y0, x1, y1)) return;
  const int columns = x1 - x0;
  for (int y = y0; y < y1; ++y)
    std::memcpy(colours + int64_t(y) * width() + x0,
                savedRectangle_.data() + int64_t(y - y0) * columns,
                sizeof(uint32_t) * size_t(columns));
}

}  // namespace gif
