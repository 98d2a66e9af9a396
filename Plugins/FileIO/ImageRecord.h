// What the file says of its logical screen and of each image besides pixels.
//
// Screen holds the logical screen descriptor and the global colour table.
// ImageRecord is one image's facts: where it starts, its descriptor, the
// graphic control values that hold for it and the earliest damage found in
// it, by the block scanner or by a decode. Both are plain data, owned by the
// reader and read by every other piece.

#pragma once

#include <cstdint>

#include "ByteSource.h"
#include "Caldric/Image/FrameInfo.h"

namespace gif {

constexpr int kMaxImages = 1024;
constexpr int kPaletteEntries = 256;

// Disposal methods as the compositors name them; the other values (0, 4..7)
// leave the canvas as the image drew it.
constexpr int kDisposalKeep = 1;
constexpr int kDisposalBackground = 2;
constexpr int kDisposalPrevious = 3;

typedef uint8_t Colour[3];  // red, green, blue

struct ImageDescriptor {
  int left = 0, top = 0, width = 0, height = 0;  // 0..65535 each
  bool hasLocalTable = false;
  bool interlaced = false;
  int localEntries = 0;  // 2..256, meaningful with hasLocalTable
};

struct Screen {
  int width = 0, height = 0;    // 0..65535 each
  uint8_t backgroundIndex = 0;  // 0..255
  int pixelAspect = 0;          // 0..255 as stored: published, not applied
  // The global colour table, or a grey ramp of its declared size; entries
  // neither sets are black.
  Colour globalPalette[kPaletteEntries] = {};
};

struct ImageRecord {
  int64_t offset = 0;  // just past the image's separator byte
  // The graphic control extension read since the image before, the last one
  // if there were several; an image with none has no transparency and
  // disposal 0.
  bool hasTransparency = false;
  uint8_t transparentIndex = 0;  // 0 unless hasTransparency
  uint8_t disposal = 0;          // 0..7
  uint16_t delay = 0;            // hundredths of a second
  ImageDescriptor descriptor;    // as stored; zero while the descriptor is cut short
  Caldric::Image::FrameDamage damage = Caldric::Image::FrameDamage::none;  // the earliest found
  int64_t damageOffset = -1;  // byte offset of that damage, -1 with none
  // Placed over the whole canvas, its decode did not reach every pixel.
  bool fallsShort = false;
  // Its data went on past its last row, as the indexed model found when it
  // decoded the image.
  bool ranOn = false;

  // An image keeps the earliest damage found in it, whether indexing or
  // decoding found it first; finding it again changes nothing.
  void noteDamage(Caldric::Image::FrameDamage found, int64_t at) {
    if (damage != Caldric::Image::FrameDamage::none && damageOffset <= at) return;
    damage = found;
    damageOffset = at;
  }
};

inline bool readImageDescriptor(ByteSource& in, ImageDescriptor& image) {
  if (!in.readLE16(image.left) || !in.readLE16(image.top) || !in.readLE16(image.width) ||
      !in.readLE16(image.height))
    return false;
  const int packed = in.readByte();
  if (packed == EOF) return false;
  image.hasLocalTable = packed & 0x80;
  image.interlaced = packed & 0x40;
  image.localEntries = 2 << (packed & 7);
  return true;
}

// Reads an image's descriptor and keeps it as the image's facts; false, with
// the damage noted, when the file ends inside it.
inline bool readDescriptorOf(ByteSource& in, ImageRecord& record, ImageDescriptor& descriptor) {
  if (!readImageDescriptor(in, descriptor)) {
    record.noteDamage(Caldric::Image::FrameDamage::cutInDescriptor, in.tell());
    return false;
  }
  record.descriptor = descriptor;
  return true;
}

// The file ended inside the image's data or before its terminator.
inline void noteEndOfFile(ByteSource& in, ImageRecord& record) {
  record.noteDamage(Caldric::Image::FrameDamage::endsEarly, in.tell());
}

}  // namespace gif
