// StandardCompositor: the model GIF89a describes. The canvas holds colours
// and starts transparent; each image is drawn with its own table and then
// disposed of.
//
// Owns the colour canvas, the active palette, the pending disposal and the
// rectangle disposal 3 restores, the channel rule (three channels when no
// frame can show a transparent pixel), and row delivery straight from the
// canvas. A first image that writes every canvas pixel is kept as its
// indices alone, shown through its table, until a second image is drawn over
// it: a still never pays for a colour canvas, four bytes a pixel.

#pragma once

#include <memory>
#include <vector>

#include "Compositor.h"

namespace gif {

class StandardCompositor final : public Compositor {
 public:
  explicit StandardCompositor(const CanvasInput& input);

  void draw(int image) override;
  void reset() override;
  void forgetPending() override;
  bool replacesCanvas(int image) const override;
  void finishIndexing() override {}
  int channels() const override;
  bool framesCanDiffer() const override { return false; }  // asked of the indexed model only
  int64_t stateBytes() const override { return pixels() * int64_t(sizeof(uint32_t)); }
  void saveState(uint8_t* to) const override;
  void restoreState(const uint8_t* from) override;
  void beforeFrameChange() override {}
  void afterFrameChange() override {}
  const uint32_t* colouredRow(int canvasRow) override {
    return colours_ ? colours_.get() + int64_t(canvasRow) * width() : nullptr;
  }
  void colourSpan(int canvasRow, int from, int count, uint32_t* rgba) const override;

  // What decodeImage() asks of a canvas.
  class Writer;
  bool takePalette(const ImageDescriptor& descriptor);
  Writer startImage(const ImageDescriptor& descriptor);
  void finishImage(const ImageDescriptor& descriptor, const Writer& writer);

 private:
  bool firstImageMayBeIndices();
  bool drawFirstAsIndices();
  void useColours();
  bool placementCovers(int image) const;
  void fillBackground(int64_t from);
  void drawSpan(uint32_t* out, const uint8_t* pixels, int count) const;
  void disposeOnto(uint32_t* colours) const;
  void saveRectangle(int image);
  bool clippedRectangle(int image, int& x0, int& y0, int& x1, int& y1) const;
  void clearRectangle(int image, uint32_t* colours) const;
  void restoreRectangle(int image, uint32_t* colours) const;

  Palette palette_;               // the table of the image drawn last; alpha 255 throughout
  uint8_t transparentIndex_ = 0;  // 0..255, of the image drawn last: with hasTransparency_
  bool hasTransparency_ = false;  // the image drawn last leaves the canvas under that index
  // width x height colours, red, green, blue and alpha in memory order; null
  // while the canvas is held as indices_, or before the first image.
  std::unique_ptr<uint32_t[]> colours_;
  // width x height indices of image 0 while it is all the canvas shows, in
  // palette_ (0 on its transparent index); null otherwise.
  // firstImageWhole_: its decode wrote every pixel.
  std::unique_ptr<uint8_t[]> indices_;
  bool firstImageWhole_ = false;
  bool canvasFresh_ = true;          // not made transparent yet
  bool imageCoveredCanvas_ = false;  // the image drawn last wrote every canvas pixel
  // The disposal of the image drawn last, still to act before the next is
  // drawn, and for disposal 3 what its rectangle held before it.
  int pendingDisposal_ = 0;  // 0..7
  int pendingImage_ = 0;
  // Kept between images, so that each disposal 3 does not map it again.
  std::vector<uint32_t> savedRectangle_;
  bool rectangleSaved_ = false;  // savedRectangle_ holds the pending image's rectangle
};

}  // namespace gif
