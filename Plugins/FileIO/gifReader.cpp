// gifReader: reads GIF87a and GIF89a files, still or animated.
//
// Construction indexes up to 1024 images (BlockScanner), recording what each
// says besides pixels and the file's own facts (MetadataCollector), and
// decodes the first onto a canvas. prepareFrame() brings the canvas to the
// frame the host asks for by re-decoding images from their offsets
// (SnapshotStore); fillRow() hands a span of canvas row to the host as
// floats.
//
// Two compositing models, chosen by the open-time hint "compositing", each a
// Compositor:
//   indexed (the default, IndexedCompositor): the canvas holds colour indices
//     and is shown through the palette of the image decoded last;
//   standard (StandardCompositor): the canvas holds colours, starts
//     transparent, and each image is drawn with its own table and disposed
//     of as GIF89a describes.

#include <unistd.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "BlockScanner.h"
#include "ByteSource.h"
#include "Caldric/Image/Names.h"
#include "Caldric/Image/Reader.h"
#include "Compositor.h"
#include "ImageRecord.h"
#include "LzwDecoder.h"
#include "Metadata.h"
#include "SnapshotStore.h"

using namespace Caldric::Image;
using namespace gif;

namespace {

constexpr int kSignatureLength = 6;  // "GIF87a" or "GIF89a"
constexpr int kStackSpan = 2048;     // pixels fillRow colours at a time, in a buffer on its stack

// A canvas of 2^31 pixels or more is refused: positions and sizes stay well
// inside what every host computes with ints.
constexpr int64_t kMaxCanvasPixels = int64_t(1) << 31;

const char* const kCompositingValues[] = {Names::kCompositingIndexed, Names::kCompositingStandard,
                                          nullptr};

const std::string kBitsPerChannelText = std::to_string(8) + "-bit fixed";

}  // namespace

class gifReader : public Reader {
 public:
  gifReader(Read* iop, int fd);

  const MetaData::Bundle& metaDataBundle() override { return metaData_; }
  void prepareFrame() override;
  void fillRow(int y, int x, int r, const ChannelSet& channels, Row& row) override;
  bool frameInfo(int frame, FrameInfo& info) const override;

 private:
  void readFile();
  void checkCanvasSize() const;
  int imageCount() const { return int(images_.size()); }
  void convertSpan(const uint32_t* rgba, int from, int count, const ChannelSet& channels,
                   Row& row) const;

  MetaData::Bundle metaData_;  // the bit depth, the file-level facts, the compositing suggestion
  MetadataCollector metadata_{metaData_};
  bool standardModel_ = false;       // compositing follows the standard model
  ByteSource source_;                // on the host's descriptor
  Screen screen_;                    // the logical screen and global colour table
  std::vector<ImageRecord> images_;  // 0..1024 images indexed
  std::unique_ptr<LzwStage> stage_;
  std::unique_ptr<Compositor> compositor_;  // null until the logical screen has been read
  SnapshotStore snapshots_;
  int currentFrame_ = 0;  // 0..imageCount-1: the image whose composite the canvas holds, or -1
};

namespace {

bool testHeader(int, const unsigned char* header, int length) {
  // A shorter header is not a GIF, and its buffer holds nothing past length.
  if (length < kSignatureLength) return false;
  return std::memcmp(header, "GIF89a", kSignatureLength) == 0 ||
         std::memcmp(header, "GIF87a", kSignatureLength) == 0;
}

Reader* buildReader(Read* iop, int fd, const unsigned char*, int) {
  // The reader owns the descriptor from here: if even its memory cannot be
  // had, the descriptor is closed before the failure reaches the host. A
  // constructor that fails closes it itself.
  gifReader* reader = new (std::nothrow) gifReader(iop, fd);
  if (!reader) {
    close(fd);
    throw std::bad_alloc();
  }
  return reader;
}

const Reader::Hint hints[] = {
    {Names::kCompositing, kCompositingValues,
     "indexed: kept pixels take the current image's colours (the default); "
     "standard: every image drawn with its own colours onto a transparent canvas, as GIF89a "
     "describes"},
    {nullptr, nullptr, nullptr}};

const Reader::Description description("gif", buildReader, testHeader, hints);

}  // namespace

gifReader::gifReader(Read* iop, int fd) : Reader(iop) {
  const char* compositing = hint(Names::kCompositing);
  standardModel_ = compositing && std::strcmp(compositing, Names::kCompositingStandard) == 0;
  // A descriptor no stream opens on gives a reader with no image.
  if (source_.open(fd)) readFile();
  firstFrame = 1;
  lastFrame = imageCount();
  metaData_.setData(Names::kBitsPerChannel, kBitsPerChannelText);
  if (!compositor_) return;  // the logical screen was cut short
  metadata_.publishFileFacts(screen_);
  // Published in the indexed model when the scan shows that the file's frames
  // can differ under the standard one: the hint value that shows them.
  if (imageCount() > 0 && compositor_->framesCanDiffer())
    metaData_.setData(Names::suggestKey(Names::kCompositing), Names::kCompositingStandard);
}

// The host's limit or the reader's own, whichever is lower: an allocation failure.
void gifReader::checkCanvasSize() const {
  const int64_t pixels = int64_t(screen_.width) * screen_.height;
  const int64_t limit = maxPixels() < kMaxCanvasPixels ? maxPixels() : kMaxCanvasPixels - 1;
  if (pixels > limit) throw PictureTooLarge(screen_.width, screen_.height, limit);
}

void gifReader::readFile() {
  BlockScanner scanner(source_, metadata_, images_);
  // A file that ends inside the logical screen has no picture at all.
  if (!scanner.readScreen(screen_)) return;
  checkCanvasSize();
  stage_ = std::make_unique<LzwStage>();
  compositor_ = makeCompositor(standardModel_, {source_, screen_, images_, stage_->bytes()});
  colorspace = -1;  // GIF says nothing of its colour space: the host decides

  while (imageCount() < kMaxImages && scanner.findNextImage()) {
    if (imageCount() > 1) {
      scanner.skipImage(imageCount() - 1);
      continue;
    }
    // The decoder reads the canvas size back from the declared info.
    set_info(screen_.width, screen_.height, images_[0].hasTransparency ? 4 : 3, 0.0);
    compositor_->draw(0);
  }
  if (imageCount() == kMaxImages) scanner.noteImagesPastTheLimit();
  if (imageCount() == 0) return;
  compositor_->finishIndexing();
  set_info(screen_.width, screen_.height, compositor_->channels(), 0.0);
  snapshots_.start(imageCount(), compositor_->stateBytes());
}

void gifReader::prepareFrame() {
  if (imageCount() == 0) return;
  int wanted = frame();
  if (wanted < 1) wanted = 1;
  if (wanted > imageCount()) wanted = imageCount();
  const int target = wanted - 1;
  if (target == currentFrame_) return;
  compositor_->beforeFrameChange();
  snapshots_.bringTo(*compositor_, images_, currentFrame_, target);
  compositor_->afterFrameChange();
}

void gifReader::fillRow(int y, int x, int r, const ChannelSet& channels, Row& row) {
  if (imageCount() == 0) return;
  // The host keeps rows and spans inside the picture; a reader reached
  // another way still writes nothing outside it.
  if (y < 0 || y >= height()) return;
  if (x < 0) x = 0;
  if (r > width()) r = width();
  if (x >= r) {
    const uint32_t none = 0;
    convertSpan(&none, x, 0, channels, row);  // an empty span still asks for each channel
    return;
  }
  // Host rows count from the bottom of the picture.
  const int canvasRow = height() - 1 - y;
  if (const uint32_t* coloured = compositor_->colouredRow(canvasRow)) {
    convertSpan(coloured + x, x, r - x, channels, row);
    return;
  }
  // Coloured a stretch at a time on the stack, so no span needs the heap.
  for (int from = x; from < r; from += kStackSpan) {
    const int count = r - from > kStackSpan ? kStackSpan : r - from;
    uint32_t rgba[kStackSpan];
    compositor_->colourSpan(canvasRow, from, count, rgba);
    convertSpan(rgba, from, count, channels, row);
  }
}

// Converts count coloured pixels into the row from column from.
void gifReader::convertSpan(const uint32_t* rgba, int from, int count, const ChannelSet& channels,
                            Row& row) const {
  // Four bytes per pixel, red, green, blue and alpha: from_byte reads each
  // channel at a stride of 4.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(rgba);
  for (Channel z = channels.first(); z; z = channels.next(z)) {
    if (z > Chan_Alpha) break;  // only red, green, blue and alpha are served
    float* out = row.writable(z) + from;
    from_byte(z, out, bytes + (z - 1), nullptr, count, 4);
  }
}

bool gifReader::frameInfo(int frame, FrameInfo& info) const {
  if (frame < 1 || frame > imageCount()) return false;
  const ImageRecord& record = images_[size_t(frame - 1)];
  const ImageDescriptor& descriptor = record.descriptor;
  info.delay = record.delay;
  info.disposal = record.disposal;
  info.left = descriptor.left;
  info.top = descriptor.top;
  info.width = descriptor.width;
  info.height = descriptor.height;
  info.interlaced = descriptor.interlaced;
  info.transparentIndex = record.hasTransparency ? record.transparentIndex : -1;
  info.localTableSize = descriptor.hasLocalTable ? descriptor.localEntries : 0;
  info.offset = record.offset - 1;  // the image separator's own byte
  info.damage = record.damage;
  info.damageOffset = record.damageOffset;
  return true;
}
