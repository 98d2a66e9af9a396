// IndexedCompositor's row delivery: the packed palette, colouring rows of
// indices, and the cache of rows already coloured for later frames.

#include <cstring>
#include <new>

#include "IndexedCompositor.h"

namespace gif {

namespace {

// Rows coloured once are kept for later frames when the whole canvas's colours
// fit in this; with the stage and the stream buffer the reader's memory stays
// within the canvas plus 4 MiB.
constexpr int64_t kColouredRowsBudget = 3 * 1024 * 1024;

// States of a kept coloured row. fillRow may run on many threads at once: the
// one that claims a stale row colours it, and any other colours its span for
// itself meanwhile.
constexpr uint8_t kRowStale = 0;
constexpr uint8_t kRowColouring = 1;
constexpr uint8_t kRowReady = 2;

}  // namespace

// The index whose delivered alpha is 0, or -1: none, or the alpha is each
// pixel's own.
int IndexedCompositor::deliveredTransparentIndex() const {
  return hasTransparency_ && !pixelAlpha_ ? transparentIndex_ : -1;
}

// The colour and alpha of each index as rows deliver them, so that colouring a
// row is one load per pixel. Made again whenever the palette or the
// transparency in force changes; rows coloured from now on give alpha 0 to
// the index that is transparent now.
void IndexedCompositor::repack() {
  palette_.pack(deliveredTransparentIndex());
  markAllRowsStale();
  keptTransparentIndex_ = deliveredTransparentIndex();
}

// Kept coloured rows pay off only once a second frame is shown, so they are
// made then: a still never has them. Without the memory, rows are coloured
// for every call as before.
void IndexedCompositor::startKeepingRows() {
  if (rowState_ || pixels() == 0 || pixels() * int64_t(sizeof(uint32_t)) > kColouredRowsBudget)
    return;
  colouredRows_.reset(new (std::nothrow) uint32_t[size_t(pixels())]);
  if (colouredRows_) rowState_.reset(new (std::nothrow) std::atomic<uint8_t>[size_t(height())]);
  if (!rowState_) {
    colouredRows_.reset();
    return;
  }
  markAllRowsStale();
  keptTransparentIndex_ = deliveredTransparentIndex();
}

// Kept coloured rows that hold canvas positions from..to-1 are stale.
void IndexedCompositor::markRowsStale(int64_t from, int64_t to) {
  if (!rowState_ || from >= to) return;
  const int64_t canvasWidth = width();
  for (int64_t y = from / canvasWidth; y <= (to - 1) / canvasWidth; ++y)
    rowState_[y].store(kRowStale, std::memory_order_relaxed);
}

// Every kept coloured row is stale: the colours or the whole canvas changed.
void IndexedCompositor::markAllRowsStale() {
  if (!rowState_) return;
  for (int y = 0; y < height(); ++y) rowState_[y].store(kRowStale, std::memory_order_relaxed);
}

// Brings the alpha of the kept rows to the transparency in force. Only pixels
// of the index that was transparent and of the one that is now change, and
// rows hold neither as a rule, so most rows are only searched.
void IndexedCompositor::updateKeptAlpha() {
  const int now = deliveredTransparentIndex();
  if (!rowState_ || now == keptTransparentIndex_) return;
  const int canvasWidth = width();
  for (int y = 0; y < height(); ++y) {
    if (rowState_[y].load(std::memory_order_relaxed) != kRowReady) continue;
    const uint8_t* indices = canvas_.get() + int64_t(y) * canvasWidth;
    const bool holdsWas = keptTransparentIndex_ >= 0 &&
                          std::memchr(indices, keptTransparentIndex_, size_t(canvasWidth));
    const bool holdsNow = now >= 0 && std::memchr(indices, now, size_t(canvasWidth));
    if (holdsWas || holdsNow)
      palette_.colour(indices, canvasWidth, colouredRows_.get() + int64_t(y) * canvasWidth);
  }
  keptTransparentIndex_ = now;
}

// Puts each pixel's own alpha, from canvas position pos on, into coloured
// pixels, when pixels have their own.
void IndexedCompositor::applyPixelAlpha(uint32_t* rgba, int64_t pos, int count) const {
  if (!pixelAlpha_) return;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(rgba);
  const uint8_t* alpha = pixelAlpha_.get() + pos;
  for (int i = 0; i < count; ++i) bytes[4 * i + 3] = alpha[i];
}

void IndexedCompositor::colourSpan(int canvasRow, int from, int count, uint32_t* rgba) const {
  const int64_t at = int64_t(canvasRow) * width() + from;
  palette_.colour(canvas_.get() + at, count, rgba);
  applyPixelAlpha(rgba, at, count);
}

// The kept colours of a canvas row, coloured now if no image has written the
// row since; null when rows are not kept or another thread is colouring it.
const uint32_t* IndexedCompositor::colouredRow(int canvasRow) {
  if (!colouredRows_) return nullptr;
  uint32_t* coloured = colouredRows_.get() + int64_t(canvasRow) * width();
  std::atomic<uint8_t>& state = rowState_[canvasRow];
  uint8_t seen = state.load(std::memory_order_acquire);
  if (seen == kRowReady) return coloured;
  if (seen != kRowStale ||
      !state.compare_exchange_strong(seen, kRowColouring, std::memory_order_acquire))
    return nullptr;
  colourSpan(canvasRow, 0, width(), coloured);
  state.store(kRowReady, std::memory_order_release);
  return coloured;
}

}  // namespace gif
