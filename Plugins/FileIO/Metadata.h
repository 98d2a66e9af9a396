// MetadataCollector: what the file says besides pictures, into the bundle.
//
// The block scanner hands it comments and application extensions (the loop
// count, the ICC profile, XMP) and the trailer facts; it keeps comments, the
// profile and XMP within their bounds, names in "capped" what was cut, and
// publishes the file-level facts once the scan is over.

#pragma once

#include <string>

#include "ByteSource.h"
#include "Caldric/Image/MetaData.h"
#include "ImageRecord.h"

namespace gif {

class MetadataCollector {
 public:
  explicit MetadataCollector(Caldric::Image::MetaData::Bundle& bundle) : bundle_(bundle) {}

  // A comment extension, its first length byte read.
  void readComment(ByteSource& in, int length);
  // An application extension, just after its 11 as its block length.
  void readApplication(ByteSource& in);

  void noteMoreImages();
  void noteTrailingBytes(int64_t count);
  void noteMissingTrailer(int64_t offset);
  void noteCutInScreen(int64_t offset);
  void noteCutInGlobalTable(int64_t offset);
  void noteStrayBytes(int64_t offset);
  // The logical screen's facts, the loop count and what was capped.
  void publishFileFacts(const Screen& screen);

 private:
  void readLoopCount(ByteSource& in);
  void readProfile(ByteSource& in);
  void readXmp(ByteSource& in);
  void noteCapped(const char* what);

  Caldric::Image::MetaData::Bundle& bundle_;
  int loopCount_ = -1;       // -1 without a looping extension, 0 forever, else 1..65535
  int commentCount_ = 0;     // 0..kMaxComments comments kept
  size_t commentBytes_ = 0;  // their text, 0..kMaxCommentBytes
  bool hasProfile_ = false;  // an ICC profile has been kept (the first in the file)
  std::string capped_;       // names of what was cut at its bound, space-separated
};

}  // namespace gif
