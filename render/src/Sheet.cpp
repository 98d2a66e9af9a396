/*
 * Draws the requested frames as thumbnails in a grid, each with its number beneath, and writes
 * them as one PNG. renderSheet settles the output name and PNG options, makes the Picture, and has
 * layoutFor measure the grid before the Sheet allocates its pixels. Each frame is then prepared on
 * the calling thread, its sampled rows are filled and drawn through a RowPool, and its label is
 * added once those rows are done. The count of finished frames doubles as the index of the cell
 * being drawn, so it moves on only between frames. The sheet is encoded and written after the last
 * frame.
 */
#include <Caldric/Render/Render.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "ColourFacts.h"
#include "DamageReport.h"
#include "DigitFont.h"
#include "FrameRange.h"
#include "OutputPattern.h"
#include "ParallelWriter.h"
#include "Picture.h"
#include "PngFile.h"

namespace Caldric::Render {

using namespace Caldric::Image;

namespace {

constexpr int kMargin = 8;      // around the grid
constexpr int kGap = 8;         // between cells
constexpr int kLabelGap = 4;    // between a picture and its number
constexpr int kLabelScale = 2;  // font pixels per sheet pixel
constexpr int kCheckerSize = 8;
// 268,435,456 pixels, which at the Sheet's three bytes each is a buffer of 768 MiB.
constexpr int64_t kMaxSheetPixels = int64_t(1) << 28;

struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb kBackground{48, 48, 48};
constexpr Rgb kInk{235, 235, 235};
constexpr uint8_t kCheckerLight = 204;
constexpr uint8_t kCheckerDark = 153;

// Where things go on the sheet. Cells run left to right, then top to bottom.
struct Layout {
  int thumbWidth = 0, thumbHeight = 0;
  int labelHeight = 0;
  int cellWidth = 0, cellHeight = 0;
  int columns = 0, rows = 0;
  // 64-bit, so that layoutFor can measure an oversized sheet and reject it before anything narrows
  // these to int.
  int64_t width = 0, height = 0;

  // With 3 columns and cells 100 wide, index 5 is in column 2 and starts at 8 + 2 * (100 + 8) =
  // 224; cellY puts it in row 5 / 3 = 1.
  int cellX(int64_t index) const { return kMargin + int(index % columns) * (cellWidth + kGap); }
  int cellY(int64_t index) const { return kMargin + int(index / columns) * (cellHeight + kGap); }
};

// A tiny scale still leaves one pixel, and the upper bound keeps the rounded value within int
// before it is converted.
int scaled(int size, double scale) {
  return int(std::max<double>(1.0, std::min<double>(1 << 30, std::round(size * scale))));
}

// The widest frame number of a range is one of its ends.
int widestLabel(const FrameList& frames) {
  int widest = 0;
  for (const FrameList::Range& r : frames.ranges())
    for (int frame : {r.first, r.last})
      widest = std::max(widest, DigitFont::textWidth(std::to_string(frame)));
  return widest * kLabelScale;
}

// Needs at least one frame, because the count limits columns, which then divides. Without a column
// setting the grid is about as many cells wide as high: 10 frames give ceil(sqrt(10)) = 4 columns
// and (10 + 3) / 4 = 3 rows.
Layout layoutFor(const Picture& picture, const FrameList& frames, const SheetJob& options,
                 const std::string& output) {
  Layout layout;
  layout.thumbWidth = scaled(picture.width(), options.scale);
  layout.thumbHeight = scaled(picture.height(), options.scale);
  layout.labelHeight = DigitFont::kGlyphHeight * kLabelScale;
  layout.cellWidth = std::max(layout.thumbWidth, widestLabel(frames));
  layout.cellHeight = layout.thumbHeight + kLabelGap + layout.labelHeight;

  const int64_t count = frames.count();
  int64_t columns =
      options.columns > 0 ? options.columns : int64_t(std::ceil(std::sqrt(double(count))));
  // More columns than frames would only widen the sheet with empty cells.
  columns = std::min(columns, count);
  const int64_t rows = (count + columns - 1) / columns;
  layout.width = 2 * kMargin + columns * layout.cellWidth + (columns - 1) * kGap;
  layout.height = 2 * kMargin + rows * layout.cellHeight + (rows - 1) * kGap;
  // The sides are tested before their product: once both fit in 31 bits, the 64-bit multiplication
  // cannot overflow. The int casts in cellX, cellY and encode also rely on this check.
  if (layout.width > INT32_MAX || layout.height > INT32_MAX ||
      layout.width * layout.height > kMaxSheetPixels)
    throw FileError(output, "a sheet of " + std::to_string(layout.width) + " x " +
                                std::to_string(layout.height) +
                                " pixels is too large: use a smaller --scale or fewer --frames");
  layout.columns = int(columns);
  layout.rows = int(rows);
  return layout;
}

// Nearest-neighbour sampling: the source position under the centre of
// destination pixel d when size src is scaled to size dst.
int sourceOf(int d, int dst, int src) {
  // Shrinking 10 to 4 picks sources 1, 3, 6 and 8; enlarging 2 to 4 picks 0, 0, 1 and 1. The
  // 64-bit arithmetic keeps the doubled position times src from overflowing.
  return int(std::min<int64_t>(src - 1, (2 * int64_t(d) + 1) * src / (2 * int64_t(dst))));
}

// The picture rows a thumbnail samples, each with the thumbnail rows it fills.
struct SampledRow {
  int source;
  int firstTarget;
  int targets;
};

// Sources never decrease as y grows, so comparing with the last entry is enough to merge repeats,
// and no picture row is filled twice for a frame. A height of 2 drawn 4 high gives {0, 0, 2} and
// {1, 2, 2}.
std::vector<SampledRow> sampledRows(int thumbHeight, int height) {
  std::vector<SampledRow> rows;
  for (int y = 0; y < thumbHeight; ++y) {
    const int source = sourceOf(y, thumbHeight, height);
    if (!rows.empty() && rows.back().source == source)
      ++rows.back().targets;
    else
      rows.push_back({source, y, 1});
  }
  return rows;
}

// Keeps opaque RGB even when the picture has alpha, which drawRow blends away over a checkerboard.
// It holds the layout and picture by reference, so both must outlive it.
class Sheet {
 public:
  Sheet(const Layout& layout, const Picture& picture)
      : layout_(layout),
        picture_(picture),
        pixels_(size_t(layout.width) * size_t(layout.height) * 3),
        columnSource_(size_t(layout.thumbWidth)) {
    for (size_t i = 0; i < pixels_.size(); i += 3) set(i, kBackground);
    for (int x = 0; x < layout.thumbWidth; ++x)
      columnSource_[size_t(x)] = sourceOf(x, layout.thumbWidth, picture.width());
  }

  // Draws one filled picture row, its bytes interleaved as a row holding
  // bytes leaves them, into every thumbnail row of cell `index` it stands
  // for. Distinct rows touch distinct pixels, so threads may share this.
  void drawRow(int64_t index, const SampledRow& sampled, const uint8_t* row) {
    // The cell may be wider than the thumbnail when a frame number needs more room, so the
    // thumbnail is centred in it.
    const int left = layout_.cellX(index) + (layout_.cellWidth - layout_.thumbWidth) / 2;
    const int top = layout_.cellY(index);
    const bool alpha = picture_.alpha();
    const size_t pixel = alpha ? 4 : 3;
    for (int t = 0; t < sampled.targets; ++t) {
      const int y = sampled.firstTarget + t;
      size_t at = offset(left, top + y);
      for (int x = 0; x < layout_.thumbWidth; ++x, at += 3) {
        const int source = columnSource_[size_t(x)];
        // Counted from the thumbnail's own corner, so the pattern starts alike in each cell: (8,
        // 0) is dark, (8, 8) light again.
        const uint8_t checker =
            (x / kCheckerSize + y / kCheckerSize) % 2 ? kCheckerDark : kCheckerLight;
        const uint8_t* sample = row + size_t(source) * pixel;
        const int a = alpha ? sample[3] : 255;
        pixels_[at + 0] = over(sample[0], a, checker);
        pixels_[at + 1] = over(sample[1], a, checker);
        pixels_[at + 2] = over(sample[2], a, checker);
      }
    }
  }

  // The number fits because layoutFor makes cells at least as wide as the widest label. Dividing x
  // and y by kLabelScale below turns each font pixel into a 2 x 2 block.
  void drawLabel(int64_t index, int frame) {
    const std::string text = std::to_string(frame);
    const int width = DigitFont::textWidth(text) * kLabelScale;
    const int left = layout_.cellX(index) + (layout_.cellWidth - width) / 2;
    const int top = layout_.cellY(index) + layout_.thumbHeight + kLabelGap;
    for (size_t i = 0; i < text.size(); ++i) {
      const int glyphLeft =
          left + int(i) * (DigitFont::kGlyphWidth + DigitFont::kSpacing) * kLabelScale;
      for (int y = 0; y < DigitFont::kGlyphHeight * kLabelScale; ++y)
        for (int x = 0; x < DigitFont::kGlyphWidth * kLabelScale; ++x)
          if (DigitFont::inked(text[i], x / kLabelScale, y / kLabelScale))
            set(offset(glyphLeft + x, top + y), kInk);
    }
  }

  std::vector<uint8_t> encode(const PngOptions& options) const {
    const BytePicture picture{pixels_.data(), int(layout_.width), int(layout_.height), 3};
    return encodePng(picture, options);
  }

 private:
  // Adding 127 rounds to the nearest value: colour 200 at alpha 128 over 153 is 45031 / 255 =
  // 176.6, stored as 177. Alpha 255 returns the colour unchanged.
  static uint8_t over(int colour, int alpha, int under) {
    return uint8_t((colour * alpha + under * (255 - alpha) + 127) / 255);
  }
  size_t offset(int x, int y) const { return (size_t(y) * size_t(layout_.width) + size_t(x)) * 3; }
  void set(size_t at, Rgb c) {
    pixels_[at] = c.r;
    pixels_[at + 1] = c.g;
    pixels_[at + 2] = c.b;
  }

  const Layout& layout_;
  const Picture& picture_;
  std::vector<uint8_t> pixels_;
  std::vector<int> columnSource_;
};

}  // namespace

SheetResult renderSheet(const SheetJob& job) {
  HeldInput input(job.input);
  if (job.input.descriptor >= 0 && holdsInputNames(job.output))
    throw UsageError(job.output, kNamesNeedAFile + job.input.name);
  const std::string output = fillInputNames(job.output, job.input.name);
  if (extensionOf(output) != "png") throw UsageError(output, "a contact sheet is a .png file");
  PngOptions png = pngOptionsFor(output, job.compression, job.pngType);

  // Built from the input before take() passes it on to the picture.
  const InputGuard guard(input.input());
  Caldric::Image::ReadOptions read;
  read.hints = job.read.hints;
  Picture picture(input.take(), read);
  const FrameList frames = framesOf(picture, job.frames);
  // Measured before any frame is prepared, so a sheet that is too large fails early.
  const Layout layout = layoutFor(picture, frames, job, output);
  checkFrameRange(picture, frames, job.force, job.warnings);
  guard.check(output);
  describeColours(png, colourFactsOf(picture, job.warnings));

  SheetResult result;
  result.input = picture.facts();
  reportingMemory(picture.file(), [&] {
    Sheet sheet(layout, picture);
    // The mapping depends only on the two heights, so one list serves all the frames.
    const std::vector<SampledRow> rows = sampledRows(layout.thumbHeight, picture.height());
    // A row is also sampled and drawn into its thumbnail, so a thread is worth
    // waking for fewer pixels than a plain fill (measured: 1024 frames of
    // 16 x 16 took 362 ms on 15 threads and 37 ms on one; the 640 x 360
    // screencast 1325 ms on one thread and 950 ms from 4 on).
    result.fillThreads = rowThreads(job.threads, picture.width(), int(rows.size()), 1 << 14);
    RowPool pool(result.fillThreads, picture.width(), picture.channelSet());
    const int64_t total = frames.count();
    DamageReport damage(picture, job.strict, job.warnings);
    damage.checkFile();
    frames.forEach([&](int frame) {
      picture.prepareFrame(frame);
      damage.checkFrame(frame);
      // Returns only when the workers have finished, so neither the prepared frame nor
      // result.frames changes while they read them. An exception from a row is rethrown here and
      // ends the job.
      pool.run(int(rows.size()), [&](int i, Row& row) {
        // The reader's bytes, held per thread.
        thread_local std::vector<uint8_t> bytes;
        // The size is the same for each row, so a thread's buffer is allocated at its first row
        // and then reused.
        bytes.resize(size_t(picture.width()) * size_t(picture.channels()));
        picture.fillRowBytes(rows[size_t(i)].source, row, bytes.data());
        sheet.drawRow(result.frames, rows[size_t(i)], bytes.data());
      });
      sheet.drawLabel(result.frames, frame);
      // Cells follow the order of the request, not the frame numbers: frames 10 to 12 fill cells
      // 0, 1 and 2.
      ++result.frames;
      if (job.progress) job.progress(result.frames, total);
    });
    const std::vector<uint8_t> bytes = sheet.encode(png);
    // Reached only after all frames are drawn and encoded, so an earlier failure never gets as far
    // as writing the output.
    writeWholeFile(output, bytes);
    result.bytes = int64_t(bytes.size());
  });
  AtomicFile::syncFolders({output});
  result.file = output;
  return result;
}

}  // namespace Caldric::Render
