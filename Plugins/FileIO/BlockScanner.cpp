#include "BlockScanner.h"

#include "LzwDecoder.h"

using namespace Caldric::Image;

namespace gif {

namespace {

// Block introducers of the GIF stream.
constexpr int kExtensionIntroducer = 0x21;
constexpr int kImageSeparator = 0x2C;
constexpr int kTrailer = 0x3B;
constexpr int kGraphicControlLabel = 0xF9;
constexpr int kGraphicControlLength = 4;
constexpr int kCommentLabel = 0xFE;
constexpr int kApplicationLabel = 0xFF;
constexpr int kApplicationIdLength = 11;

constexpr int kSignatureLength = 6;               // "GIF87a" or "GIF89a"
constexpr int kScreenEnd = kSignatureLength + 7;  // past the logical screen descriptor

}  // namespace

bool BlockScanner::readScreen(Screen& screen) {
  // The version in the signature makes no difference here: 87a files are read
  // by the same rules as 89a, extensions included.
  if (!in_.seek(kSignatureLength)) return cutInScreen();
  int width, height;
  if (!in_.readLE16(width) || !in_.readLE16(height)) return cutInScreen();
  const int flags = in_.readByte();
  const int background = in_.readByte();
  const int aspect = in_.readByte();
  if (flags == EOF || background == EOF || aspect == EOF) return cutInScreen();
  screen.width = width;
  screen.height = height;
  screen.backgroundIndex = uint8_t(background);
  screen.pixelAspect = aspect;
  readGlobalPalette(flags, screen);
  return true;
}

bool BlockScanner::cutInScreen() {
  screenCut_ = true;
  metadata_.noteCutInScreen(in_.tell());
  return false;
}

void BlockScanner::readGlobalPalette(int flags, Screen& screen) {
  const int entries = 2 << (flags & 7);
  if (flags & 0x80) {
    for (int i = 0; i < entries; ++i)
      for (int c = 0; c < 3; ++c) screen.globalPalette[i][c] = in_.readByteOr255();
    const int64_t tableEnd = kScreenEnd + 3 * int64_t(entries);
    if (in_.tell() < tableEnd) {
      screenCut_ = true;
      metadata_.noteCutInGlobalTable(in_.tell());
    }
    return;
  }
  // No global table: a grey ramp of the declared size, 256 * i / entries,
  // which never reaches white except at 256 entries.
  for (int i = 0; i < entries; ++i) {
    const uint8_t grey = uint8_t((entries - 1 + 256 * i) / entries);
    screen.globalPalette[i][0] = screen.globalPalette[i][1] = screen.globalPalette[i][2] = grey;
  }
}

// Graphic control extensions on the way count for the image found.
bool BlockScanner::findNextImage() {
  ImageRecord next;
  for (;;) {
    switch (in_.readByte()) {
      case EOF:
        noteMissingTrailer();
        return false;
      case kTrailer:
        noteTrailingBytes();
        return false;
      case kImageSeparator:
        next.offset = in_.tell();
        images_.push_back(next);
        return true;
      case kExtensionIntroducer:
        readExtension(next);
        break;
      case 0:
        break;  // an empty terminator, which some writers repeat
      default:
        noteStrayByte();
        break;
    }
  }
}

void BlockScanner::readExtension(ImageRecord& next) {
  const int label = in_.readByte();
  const int length = in_.readByte();
  if (label == kGraphicControlLabel && length == kGraphicControlLength) {
    // Its zero terminator is left to the scanner, which ignores it.
    readGraphicControl(next);
    return;
  }
  if (label == kCommentLabel) return metadata_.readComment(in_, length);
  if (label == kApplicationLabel && length == kApplicationIdLength)
    return metadata_.readApplication(in_);
  in_.skipSubBlocks(length);
}

// The last extension before an image is the one that holds for it.
void BlockScanner::readGraphicControl(ImageRecord& next) {
  const uint8_t packed = in_.readByteOr255();
  const uint8_t delayLow = in_.readByteOr255();
  const uint8_t delayHigh = in_.readByteOr255();
  const uint8_t index = in_.readByteOr255();
  next.hasTransparency = packed & 1;
  next.transparentIndex = packed & 1 ? index : 0;
  next.disposal = uint8_t((packed >> 2) & 7);
  next.delay = uint16_t(delayLow | delayHigh << 8);
}

void BlockScanner::skipImage(int image) {
  ImageRecord& record = images_[size_t(image)];
  ImageDescriptor descriptor;
  if (!readDescriptorOf(in_, record, descriptor)) return;
  if (descriptor.hasLocalTable && !in_.skipBytes(3 * descriptor.localEntries)) {
    record.noteDamage(FrameDamage::cutInTable, in_.tell());
    return;
  }
  const int minCodeSize = in_.readByte();
  if (minCodeSize == EOF) return noteEndOfFile(in_, record);
  if (minCodeSize > kMaxMinCodeSize) record.noteDamage(FrameDamage::corruptCode, in_.tell() - 1);
  if (!in_.skipSubBlocks(in_.readByte())) noteEndOfFile(in_, record);
}

// Whether another image follows is looked up without reading anything for
// it: extensions on the way are stepped over.
void BlockScanner::noteImagesPastTheLimit() {
  for (;;) {
    switch (in_.readByte()) {
      case EOF:
      case kTrailer:
        return;
      case kImageSeparator:
        metadata_.noteMoreImages();
        return;
      case kExtensionIntroducer:
        in_.readByte();  // label
        in_.skipSubBlocks(in_.readByte());
        break;
      default:
        break;
    }
  }
}

// Bytes between blocks that start none are stepped over; the first is damage.
void BlockScanner::noteStrayByte() {
  if (strayFound_) return;
  strayFound_ = true;
  metadata_.noteStrayBytes(in_.tell() - 1);
}

// Bytes after the trailer are no part of the picture, but a file that goes on
// past its end may have been joined to another or padded.
void BlockScanner::noteTrailingBytes() {
  const int64_t end = in_.tell();
  if (in_.readByte() == EOF || fseeko(in_.stream(), 0, SEEK_END) != 0) return;
  const int64_t size = in_.tell();
  if (size > end) metadata_.noteTrailingBytes(size - end);
}

// The file ends before its trailer, between images or inside an extension.
// Where an image's own data or the global table was cut, its damage says so
// already.
void BlockScanner::noteMissingTrailer() {
  if (screenCut_) return;  // the cut table says so already
  if (!images_.empty() && images_.back().damage != FrameDamage::none) return;
  metadata_.noteMissingTrailer(in_.tell());
}

}  // namespace gif
