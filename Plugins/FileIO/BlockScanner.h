// BlockScanner: walks the GIF stream's blocks from the signature on.
//
// It reads the logical screen and the global colour table, steps from image
// to image building one ImageRecord each (offset, graphic control values,
// descriptor, damage found on the way), hands comments and application
// extensions to the MetadataCollector, and notes the file-level facts: a
// screen or global table cut short, stray bytes between blocks, bytes past
// the trailer, a missing trailer, images past the limit.

#pragma once

#include <vector>

#include "ByteSource.h"
#include "ImageRecord.h"
#include "Metadata.h"

namespace gif {

class BlockScanner {
 public:
  BlockScanner(ByteSource& in, MetadataCollector& metadata, std::vector<ImageRecord>& images)
      : in_(in), metadata_(metadata), images_(images) {}

  // The logical screen and the global table; false when the file ends inside
  // the logical screen, which leaves no picture at all. Either cut short is
  // damage, published with its offset.
  bool readScreen(Screen& screen);
  // Steps to the next image and appends its record, the stream left just
  // past its separator; false at the trailer or at end of file.
  bool findNextImage();
  // Steps over the image of that record while indexing: records its
  // descriptor and the damage found on the way. On return the stream is just
  // past the image data's terminator, or at end of file.
  void skipImage(int image);
  // Indexing stopped at the limit: whether another image follows.
  void noteImagesPastTheLimit();

 private:
  bool cutInScreen();
  void readGlobalPalette(int flags, Screen& screen);
  void readExtension(ImageRecord& next);
  void readGraphicControl(ImageRecord& next);
  void noteStrayByte();
  void noteTrailingBytes();
  void noteMissingTrailer();

  ByteSource& in_;
  MetadataCollector& metadata_;
  std::vector<ImageRecord>& images_;
  bool screenCut_ = false;   // the file ended inside the screen or the global table
  bool strayFound_ = false;  // a stray byte between blocks has been noted
};

}  // namespace gif
