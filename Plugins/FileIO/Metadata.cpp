#include "Metadata.h"

#include <cstring>

#include "Caldric/Image/Names.h"

using namespace Caldric::Image;

namespace gif {

namespace {

// What the file says besides pixels is kept up to these bounds; past them it
// is cut, and "capped" names what was.
constexpr int kMaxComments = 256;
constexpr size_t kMaxCommentBytes = 64 * 1024;    // all comments together
constexpr size_t kMaxProfileBytes = 1024 * 1024;  // the ICC profile
constexpr size_t kMaxXmpBytes = 1024 * 1024;      // the XMP packet

constexpr int kApplicationIdLength = 11;  // 8 bytes of name, 3 of authentication code
constexpr int kLoopSubBlockId = 1;        // the looping extension's sub-block holding the count

// An XMP packet is stored so that a reader of sub-blocks steps over it: its
// bytes follow the name with no lengths of their own, and 257 bytes of
// 0x01, 0xFF, 0xFE, ..., 0x00 after them lead whatever byte a reader lands on
// to the terminator. Read as raw bytes, the packet ends with its closing
// processing instruction, or failing that where the run of that trailer,
// falling by one to 0, begins.
size_t xmpPacketLength(const std::string& raw) {
  const size_t close = raw.rfind("<?xpacket end=");
  const size_t closeEnd = close == std::string::npos ? close : raw.find("?>", close);
  if (closeEnd != std::string::npos) return closeEnd + 2;
  size_t end = raw.size();
  if (end == 0 || raw[end - 1] != 0) return end;
  --end;
  while (end > 0 && uint8_t(raw[end - 1]) == uint8_t(raw[end]) + 1) --end;
  if (end > 0 && uint8_t(raw[end]) == 0xFF && raw[end - 1] == 1) --end;
  return end;
}

}  // namespace

// A comment's text as stored, which is usually ASCII; comments past the
// bounds are stepped over.
void MetadataCollector::readComment(ByteSource& in, int length) {
  if (commentCount_ == kMaxComments || commentBytes_ == kMaxCommentBytes) {
    noteCapped(Names::kComment);
    in.skipSubBlocks(length);
    return;
  }
  std::string text;
  in.readDataBlocks(length, text, kMaxCommentBytes - commentBytes_ + 1);
  if (text.size() > kMaxCommentBytes - commentBytes_) {
    noteCapped(Names::kComment);
    text.resize(kMaxCommentBytes - commentBytes_);
  }
  commentBytes_ += text.size();
  ++commentCount_;
  bundle_.setData(Names::commentKey(commentCount_), text);
  // Under the format's own name too, for hosts written before the neutral one.
  bundle_.setData(Names::commentKey(commentCount_, Names::kGifComment), text);
}

// Application extensions are told apart by their 11-byte name; those this
// reader does not know are stepped over.
void MetadataCollector::readApplication(ByteSource& in) {
  char name[kApplicationIdLength];
  for (char& c : name) {
    const int byte = in.readByte();
    if (byte == EOF) return;
    c = char(byte);
  }
  const auto is = [&name](const char* id) {
    return std::memcmp(name, id, kApplicationIdLength) == 0;
  };
  if (is("NETSCAPE2.0") || is("ANIMEXTS1.0")) return readLoopCount(in);
  if (is("ICCRGBG1012")) return readProfile(in);
  if (is("XMP DataXMP")) return readXmp(in);
  in.skipSubBlocks(in.readByte());
}

// The looping extension's sub-block 1 holds the count, 0 for forever; the
// first such extension in the file is the one that holds.
void MetadataCollector::readLoopCount(ByteSource& in) {
  uint8_t block[kMaxSubBlock];
  for (int length = in.readByte(); length > 0; length = in.readByte()) {
    const int got = in.readBlockBytes(length, block);
    if (got >= 3 && block[0] == kLoopSubBlockId && loopCount_ < 0)
      loopCount_ = block[1] | block[2] << 8;
    if (got < length) return;
  }
}

// The ICC profile's bytes, over as many sub-blocks as it takes. Only the
// first profile in the file is kept.
void MetadataCollector::readProfile(ByteSource& in) {
  if (hasProfile_) {
    in.skipSubBlocks(in.readByte());
    return;
  }
  std::string profile;
  in.readDataBlocks(in.readByte(), profile, kMaxProfileBytes + 1);
  if (profile.size() > kMaxProfileBytes) {
    noteCapped(Names::kIccProfile);
    profile.resize(kMaxProfileBytes);
  }
  hasProfile_ = true;
  bundle_.setData(Names::kIccProfile, profile);
}

void MetadataCollector::readXmp(ByteSource& in) {
  std::string raw;
  in.readRawBlocks(raw, kMaxXmpBytes + 1);
  if (raw.size() > kMaxXmpBytes) {
    noteCapped(Names::kXmp);
    raw.resize(kMaxXmpBytes);
  }
  raw.resize(xmpPacketLength(raw));
  bundle_.setData(Names::kXmp, raw);
}

void MetadataCollector::noteCapped(const char* what) {
  if (capped_.find(what) != std::string::npos) return;
  capped_ += (capped_.empty() ? "" : " ") + std::string(what);
}

void MetadataCollector::noteMoreImages() { bundle_.setData(Names::kMoreImages, "yes"); }

void MetadataCollector::noteTrailingBytes(int64_t count) {
  bundle_.setData(Names::kTrailingBytes, std::to_string(count));
}

void MetadataCollector::noteMissingTrailer(int64_t offset) {
  bundle_.setData(Names::kNoTrailer, std::to_string(offset));
}

void MetadataCollector::noteCutInScreen(int64_t offset) {
  bundle_.setData(Names::kCutInScreen, std::to_string(offset));
}

void MetadataCollector::noteCutInGlobalTable(int64_t offset) {
  bundle_.setData(Names::kCutInGlobalTable, std::to_string(offset));
}

void MetadataCollector::noteStrayBytes(int64_t offset) {
  bundle_.setData(Names::kStrayBytes, std::to_string(offset));
}

void MetadataCollector::publishFileFacts(const Screen& screen) {
  bundle_.setData(Names::kGifBackground, std::to_string(screen.backgroundIndex));
  bundle_.setData(Names::kGifAspect, std::to_string(screen.pixelAspect));
  if (loopCount_ >= 0) {
    // Under the format's own name too, for hosts written before the neutral one.
    bundle_.setData(Names::kLoopCount, std::to_string(loopCount_));
    bundle_.setData(Names::kGifLoopCount, std::to_string(loopCount_));
  }
  if (!capped_.empty()) bundle_.setData(Names::kCapped, capped_);
}

}  // namespace gif
