// IndexedCompositor: the default model. The canvas holds colour indices and
// is shown through the palette of the image decoded last.
//
// Owns the index canvas, the active palette, the transparency rule (the
// disposal before an image decides what its transparent pixels write), the
// per-pixel alpha for files whose images' transparency settings differ, and
// row delivery with the cache of rows already coloured.

#pragma once

#include <atomic>
#include <memory>

#include "Compositor.h"

namespace gif {

class IndexedCompositor final : public Compositor {
 public:
  explicit IndexedCompositor(const CanvasInput& input);

  void draw(int image) override;
  void reset() override;
  void forgetPending() override {}  // nothing waits between images
  bool replacesCanvas(int image) const override;
  void finishIndexing() override;
  int channels() const override { return image(0).hasTransparency ? 4 : 3; }
  bool framesCanDiffer() const override;
  int64_t stateBytes() const override;
  void saveState(uint8_t* to) const override;
  void restoreState(const uint8_t* from) override;
  void beforeFrameChange() override { startKeepingRows(); }
  void afterFrameChange() override { updateKeptAlpha(); }
  const uint32_t* colouredRow(int canvasRow) override;
  void colourSpan(int canvasRow, int from, int count, uint32_t* rgba) const override;

  // What decodeImage() asks of a canvas.
  class Writer;
  bool takePalette(const ImageDescriptor& descriptor);
  Writer startImage(const ImageDescriptor& descriptor);
  void finishImage(const ImageDescriptor& descriptor, const Writer& writer);

 private:
  void useControlValues(int image);
  bool placementCovers(int image) const;
  bool runsPastRightEdge(const ImageDescriptor& placed) const;
  bool stopsAtCanvasEnd(const ImageDescriptor& placed) const;
  bool dataRunsOn(int image) const;
  bool transparencySettingsDiffer() const;
  void fillBackground(int64_t from);
  void writeSpan(int64_t pos, const uint8_t* pixels, int count);
  void writeSpanWithAlpha(int64_t pos, const uint8_t* pixels, int count);
  void restoreCanvasRows(const uint8_t* indices, const uint8_t* alpha);
  void repack();
  int deliveredTransparentIndex() const;
  void applyPixelAlpha(uint32_t* rgba, int64_t pos, int count) const;
  void startKeepingRows();
  void markRowsStale(int64_t from, int64_t to);
  void markAllRowsStale();
  void updateKeptAlpha();

  Palette palette_;               // colours of the image decoded last
  uint8_t transparentIndex_ = 0;  // 0..255, of the image composited last: with hasTransparency_
  bool hasTransparency_ = false;  // of the image composited last: alpha 0 for its index
  int previousDisposal_ = 0;      // 0..7, disposal of the image before the one composited
  std::unique_ptr<uint8_t[]> canvas_;  // width x height indices, row 0 at the top
  bool canvasFresh_ = true;            // the canvas has not had its background yet
  bool imageCoveredCanvas_ = false;    // the image decoded last wrote every canvas pixel
  bool imageRanOn_ = false;            // its data went on past its last row
  // For files whose images' transparency settings differ: per canvas pixel,
  // 0 or 255, the alpha it got from the image that wrote it. Null otherwise,
  // and the alpha then follows the frame's transparent index.
  std::unique_ptr<uint8_t[]> pixelAlpha_;
  // Per canvas row, its pixels coloured as the packed palette gave them, and
  // whether they still are; null until a second frame is shown, or when the
  // canvas is too large to keep them.
  std::unique_ptr<uint32_t[]> colouredRows_;
  std::unique_ptr<std::atomic<uint8_t>[]> rowState_;
  int keptTransparentIndex_ = -1;  // -1 or the index whose alpha is 0 in the kept rows
};

}  // namespace gif
