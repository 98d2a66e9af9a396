// Compositor: the interface between the reader and a compositing model.
//
// A compositor owns the canvas, its palette handling, disposal, the channel
// rule and row delivery of one model (IndexedCompositor, StandardCompositor).
// The reader and the SnapshotStore drive it an image or a row at a time; the
// pixels of an image reach it from decodeImage() below, through its own
// writer, so the LZW loop is compiled together with each model's writes.
//
// Also here, shared by both models: CanvasInput (what a compositor reads),
// PixelCursor (where the next pixel of an image lands) and Palette.

#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ByteSource.h"
#include "ImageRecord.h"
#include "LzwDecoder.h"

namespace gif {

// What a compositor reads, all owned by the reader.
struct CanvasInput {
  ByteSource& source;
  const Screen& screen;
  std::vector<ImageRecord>& images;  // decodes add descriptors, damage and fallsShort
  uint8_t* stage;                    // kStageCapacity bytes, its roots in place
};

class Compositor {
 public:
  explicit Compositor(const CanvasInput& input) : in_(input) {}
  virtual ~Compositor() = default;

  // Composites image `image` onto the frame before it, reading it from its
  // offset; draw() reads it from where the stream stands.
  void composite(int image) {
    in_.source.seek(in_.images[size_t(image)].offset);
    draw(image);
  }
  virtual void draw(int image) = 0;
  // The canvas as construction began it, before image 0.
  virtual void reset() = 0;
  // The next image replaces everything a pending disposal would act on.
  virtual void forgetPending() = 0;
  // Whether the frames from an image on are the same whatever the canvas
  // held before the image was composited.
  virtual bool replacesCanvas(int image) const = 0;

  // Once indexing is over, image 0 on the canvas.
  virtual void finishIndexing() = 0;
  virtual int channels() const = 0;  // 3 or 4, once indexing is over
  // Whether the other model can show the file's frames differently.
  virtual bool framesCanDiffer() const = 0;

  // The state the next image is drawn on, saved and restored as stateBytes().
  virtual int64_t stateBytes() const = 0;
  virtual void saveState(uint8_t* to) const = 0;
  virtual void restoreState(const uint8_t* from) = 0;

  // Around a change of frame, for the rows kept coloured.
  virtual void beforeFrameChange() = 0;
  virtual void afterFrameChange() = 0;
  // A canvas row as red, green, blue and alpha bytes, whole; null when it is
  // not at hand, and colourSpan() then colours a stretch of it into rgba.
  // May run on several threads at once.
  virtual const uint32_t* colouredRow(int canvasRow) = 0;
  virtual void colourSpan(int canvasRow, int from, int count, uint32_t* rgba) const = 0;

 protected:
  int width() const { return in_.screen.width; }
  int height() const { return in_.screen.height; }
  int64_t pixels() const { return int64_t(width()) * height(); }
  const ImageRecord& image(int i) const { return in_.images[size_t(i)]; }

  CanvasInput in_;
};

// The compositor of the model the hint names. Throws std::bad_alloc.
std::unique_ptr<Compositor> makeCompositor(bool standard, const CanvasInput& input);

// Interlaced images store their rows in four passes.
constexpr int kInterlacePasses = 4;
constexpr int kInterlaceStart[kInterlacePasses] = {0, 4, 2, 1};
constexpr int kInterlaceStep[kInterlacePasses] = {8, 8, 4, 2};

// Where the next pixel of an image lands on the canvas. Positions are linear:
// an image row running past the canvas's right edge continues on the next
// canvas row. Pixel data past the image's last row starts again at its top
// row (for an interlaced image, with the last pass's step); each model
// decides what it keeps of that.
struct PixelCursor {
  int64_t canvasWidth;
  int64_t canvasEnd;  // canvas width x height
  int left, top, width, height;
  bool interlaced;
  bool wrapped = false;  // every row of the image has been written once
  int rowsDone = 0;      // image rows completed
  int row = 0;           // image row, counted from the image's top
  int pass = 0;          // interlace pass, 0..3
  int64_t pos;           // canvas position of the next pixel
  int64_t rowEnd;        // position just past the current image row
  int64_t limit;         // min(rowEnd, canvasEnd): room for writing without a check
  int64_t reached = 0;   // just past the furthest position written

  PixelCursor(const ImageDescriptor& image, int canvasWidth_, int canvasHeight)
      : canvasWidth(canvasWidth_),
        canvasEnd(int64_t(canvasWidth_) * canvasHeight),
        left(image.left),
        top(image.top),
        width(image.width),
        height(image.height),
        interlaced(image.interlaced) {
    startRow();
  }

  void startRow() {
    pos = (top + row) * canvasWidth + left;
    rowEnd = pos + width;
    limit = rowEnd < canvasEnd ? rowEnd : canvasEnd;
  }

  void nextRow() {
    ++rowsDone;
    if (!interlaced) {
      ++row;
    } else {
      row += kInterlaceStep[pass];
      while (row >= height && pass < kInterlacePasses - 1) {
        ++pass;
        row = kInterlaceStart[pass];
      }
    }
    if (row >= height) {
      wrapped = true;
      row = 0;
    }
    startRow();
  }
};

// Whether a decode wrote every canvas pixel: an image placed at the top left
// corner, as wide as the canvas, that got through every image row above the
// canvas's bottom. Interlaced rows come in four passes, so those rows are all
// done once the last pass has gone past the last of them, or the image has
// wrapped.
inline bool coveredCanvas(const ImageDescriptor& image, const PixelCursor& cursor, int width,
                          int height) {
  if (image.left != 0 || image.top != 0 || image.width < width) return false;
  if (!image.interlaced) return cursor.rowsDone >= height;
  return cursor.wrapped || (cursor.pass == kInterlacePasses - 1 && cursor.row >= height);
}

// Whether the image's data went on past its last row (and started again at
// its top row, where a model keeps that).
inline bool ranOn(const ImageDescriptor& image, const PixelCursor& cursor) {
  const int64_t top = int64_t(image.top) * cursor.canvasWidth + image.left;
  return cursor.wrapped && (cursor.rowsDone > image.height || cursor.pos != top);
}

// On a fresh canvas the first image writes every pixel it reaches, whatever
// its transparency. One that runs row after row from the top left corner
// across the whole width reaches exactly the positions before the furthest
// it wrote, so the background can wait until after it; any other gets it
// first.
inline bool coversFromStart(const ImageDescriptor& image, int width) {
  return image.left == 0 && image.top == 0 && image.width == width && !image.interlaced;
}

// The active colour table and its colours packed as rows deliver them.
struct Palette {
  Colour colours[kPaletteEntries] = {};
  bool isGlobal = false;  // colours hold the global table alone
  // Per index: red, green, blue and alpha bytes, in memory order.
  uint32_t packed[kPaletteEntries];

  // Packs the colours, alpha 0 on index transparent (-1 for none).
  void pack(int transparent);
  void setAlpha(int index, uint8_t alpha);
  // Colours count indices into rgba. Pixels go two to a store, and indices
  // come eight to a load: the stores, not the lookups, would otherwise set
  // the pace.
  void colour(const uint8_t* indices, int count, uint32_t* rgba) const {
    int i = 0;
    for (; i + kWordBytes <= count; i += kWordBytes) {
      const uint64_t eight = loadLittleEndian64(indices + i);
      for (int k = 0; k < kWordBytes; k += 2) {
        const uint64_t low = packed[(eight >> (8 * k)) & 0xFF];
        const uint64_t high = packed[(eight >> (8 * k + 8)) & 0xFF];
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        const uint64_t pair = low << 32 | high;
#else
        const uint64_t pair = high << 32 | low;
#endif
        std::memcpy(rgba + i + k, &pair, sizeof pair);
      }
    }
    for (; i < count; ++i) rgba[i] = packed[indices[i]];
  }

  enum class Change { none, changed, cut };
  // Makes the image's table the active one: its local table, black past its
  // size, or the global table alone. A local table the file cuts short
  // changes nothing.
  Change take(ByteSource& in, const ImageDescriptor& image, const Colour* global);
};

// Decodes one image onto a canvas under the control values in force, from
// its descriptor, the stream just past the image separator; on return just
// past the image data's terminator, or at end of file. Canvas provides:
//   bool takePalette(const ImageDescriptor&)  false when the table is cut short;
//   Writer startImage(const ImageDescriptor&) a sink for decodeLzw;
//   void finishImage(const ImageDescriptor&, const Writer&).
template <class Canvas>
void decodeImage(CanvasInput& in, int index, Canvas& canvas) {
  using Caldric::Image::FrameDamage;
  ImageRecord& record = in.images[size_t(index)];
  ImageDescriptor descriptor;
  // A descriptor or local table cut short by end of file changes nothing.
  if (!readDescriptorOf(in.source, record, descriptor)) return;
  if (!canvas.takePalette(descriptor)) {
    record.noteDamage(FrameDamage::cutInTable, in.source.tell());
    return;
  }
  const int minCodeSize = in.source.readByte();
  if (minCodeSize == EOF) return noteEndOfFile(in.source, record);
  // An image whose clear code would not fit the 4096-code dictionary writes
  // nothing, and neither does one with no pixels; their data is stepped over.
  if (minCodeSize > kMaxMinCodeSize)
    record.noteDamage(FrameDamage::corruptCode, in.source.tell() - 1);
  if (minCodeSize > kMaxMinCodeSize || descriptor.width == 0 || descriptor.height == 0) {
    if (!in.source.skipSubBlocks(in.source.readByte())) noteEndOfFile(in.source, record);
    return;
  }
  auto writer = canvas.startImage(descriptor);
  const DataEnd ending = decodeLzw(in.source, in.stage, minCodeSize, writer);
  canvas.finishImage(descriptor, writer);
  if (ending.damage != FrameDamage::none) record.noteDamage(ending.damage, ending.offset);
}

}  // namespace gif
