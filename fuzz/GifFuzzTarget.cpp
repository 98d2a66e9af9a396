// Fuzz target: each input goes to the host library and the loaded gifReader
// module exactly as a host's file would, through a path the host opens
// (/proc/self/fd/N of a memory file). The first bytes of the input steer the
// session: which frames are asked for (out-of-range ones included), which
// channel sets, which rows and spans are filled. The rest is the file.
//
// Besides what the sanitizers see, the target checks what the host and the
// plug-in promise for every input and aborts when one is broken:
//  - a file with a GIF signature opens, unless its screen has 2^31 pixels or
//    more, which fails with AllocationError; any other file is refused;
//  - hasImage() goes with a frame range 1..n for n up to 1024, 3 or 4 channels and the
//    bit-depth item; without an image everything is 0; every metadata name is
//    one the reader documents, and the screen's facts are the file's bytes;
//  - every frame's facts: its offset lies inside the file, after the previous
//    frame's, on an image separator whose descriptor holds the rectangle and
//    flags reported; damage lies between the frame's offset and the file's end;
//  - fillRow writes the span of the channels it serves and nothing else, with
//    colours in [0, 1] and alpha exactly 0 or 1;
//  - a span outside the picture is refused with Error;
//  - a frame is the same however it is reached: the last frame asked for, read
//    after the session's requests, equals the same frame read in order on a
//    fresh reader, in either compositing model.
//
// Built with -fsanitize=fuzzer it is a libFuzzer target; linked with
// ReplayMain.cpp it is a program that runs the files given to it.

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Caldric/Image/Names.h"
#include "Caldric/Image/Plugins.h"
#include "Caldric/Image/Read.h"

using namespace Caldric::Image;

namespace {

// Input layout: kSteeringBytes of steering, then the file.
constexpr size_t kSteeringBytes = 16;
constexpr int kMaxFrameRequests = 8;
constexpr int kMaxSpans = 32;

// Screens up to 2^18 pixels (512 x 512) are read. Larger ones below the
// reader's own 2^31 limit are skipped: a 65535 x 32767 screen is a legal 2 GiB
// canvas, which only spends the fuzzer's time and memory on clearing it.
// Screens of 2^31 pixels and more go through, since the reader refuses them
// up front. The sweeps and the peak-memory test cover large pictures.
constexpr int64_t kMaxFuzzedCanvas = int64_t(1) << 18;
constexpr int64_t kRefusedCanvas = int64_t(1) << 31;
// Floats written and checked per input, over every fillRow call: every row
// of a 128 x 128 frame. Rows take the same few paths however many there are,
// while the time goes into them; the decoder's paths want the executions.
constexpr int64_t kFillBudget = int64_t(1) << 16;

constexpr float kUntouched = -7.0f;  // what fillRow must leave alone keeps this

// The same-frame check reads the frame again in order on a second reader; it
// runs where that costs little.
constexpr int64_t kMaxComparedPixels = int64_t(1) << 14;
constexpr int kMaxComparedFrame = 64;

int memoryFile = -1;
std::string memoryPath;

[[noreturn]] void broken(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fprintf(stderr, "gif fuzz target: broken promise: ");
  std::vfprintf(stderr, format, args);
  std::fprintf(stderr, "\n");
  va_end(args);
  std::abort();
}

// Hands out the steering bytes, then a sequence seeded from them, so a short
// input still steers a whole session.
class Steering {
 public:
  Steering(const uint8_t* data, size_t size) : data_(data), size_(size) {
    for (size_t i = 0; i < size; ++i) state_ = (state_ ^ data[i]) * 0x100000001B3ull;
  }
  uint8_t byte() {
    if (pos_ < size_) return data_[pos_++];
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return uint8_t(state_ >> 32);
  }
  // 0..n-1 for n >= 1.
  int below(int n) {
    uint32_t v = byte();
    if (n > 0x100) v = v << 8 | byte();
    if (n > 0x10000) v = v << 8 | byte();
    return int(v % uint32_t(n));
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint64_t state_ = 0xCBF29CE484222325ull;
};

struct FileFacts {
  bool signature = false;  // starts "GIF87a" or "GIF89a"
  bool screen = false;     // the logical screen descriptor is whole
  int64_t pixels = 0;      // of the screen, when whole
};

FileFacts factsOf(const uint8_t* file, size_t size) {
  FileFacts facts;
  facts.signature =
      size >= 6 && (std::memcmp(file, "GIF87a", 6) == 0 || std::memcmp(file, "GIF89a", 6) == 0);
  facts.screen = size >= 13;
  if (size >= 10) facts.pixels = int64_t(file[6] | file[7] << 8) * int64_t(file[8] | file[9] << 8);
  return facts;
}

void storeInput(const uint8_t* file, size_t size) {
  if (ftruncate(memoryFile, 0) != 0) broken("ftruncate: %s", std::strerror(errno));
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(memoryFile, file + done, size - done, off_t(done));
    if (n <= 0) broken("pwrite: %s", std::strerror(errno));
    done += size_t(n);
  }
}

bool isCommentKey(const std::string& key, const std::string& base) {
  const std::string prefix = base + "/";
  if (key == base) return true;
  return key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0 &&
         key.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

bool knownName(const std::string& key) {
  namespace N = Caldric::Image::Names;
  static const std::string names[] = {
      N::kBitsPerChannel, N::kLoopCount,        N::kGifLoopCount, N::kGifBackground,
      N::kGifAspect,      N::kIccProfile,       N::kXmp,          N::kMoreImages,
      N::kTrailingBytes,  N::kCapped,           N::kNoTrailer,    N::suggestKey(N::kCompositing),
      N::kCutInScreen,    N::kCutInGlobalTable, N::kStrayBytes};
  for (const auto& name : names)
    if (key == name) return true;
  return isCommentKey(key, N::kComment) || isCommentKey(key, N::kGifComment);
}

void checkMetaData(Read& read, const uint8_t* file, size_t size) {
  const auto& items = read.metaData().items();
  const auto bits = items.find(Caldric::Image::Names::kBitsPerChannel);
  if (bits == items.end() || bits->second != "8-bit fixed") broken("no bit-depth item");
  for (const auto& item : items)
    if (!knownName(item.first)) broken("metadata item %s", item.first.c_str());
  const auto background = items.find(Caldric::Image::Names::kGifBackground);
  if (read.hasImage() &&
      (background == items.end() || background->second != std::to_string(file[11]) ||
       items.at(Caldric::Image::Names::kGifAspect) != std::to_string(file[12])))
    broken("the screen's background or aspect is not the file's");
  (void)size;
}

uint16_t le16(const uint8_t* bytes) { return uint16_t(bytes[0] | bytes[1] << 8); }

void checkFrameFacts(Read& read, const uint8_t* file, size_t size) {
  int64_t previous = 12;  // the logical screen ends there
  for (int frame = read.firstFrame(); frame <= read.lastFrame(); ++frame) {
    const std::optional<FrameInfo> info = read.frameInfo(frame);
    if (!info) broken("frame %d has no facts", frame);
    const int64_t at = info->offset;
    if (at <= previous || at >= int64_t(size) || file[at] != 0x2C)
      broken("frame %d at offset %lld, the one before at %lld, in %zu bytes", frame, (long long)at,
             (long long)previous, size);
    previous = at;
    if (info->delay < 0 || info->delay > 65535 || info->disposal < 0 || info->disposal > 7 ||
        info->transparentIndex < -1 || info->transparentIndex > 255)
      broken("frame %d: delay %d, disposal %d, transparent index %d", frame, info->delay,
             info->disposal, info->transparentIndex);
    const bool damaged = info->damage != FrameDamage::none;
    if (damaged != (info->damageOffset >= 0) ||
        (damaged && (info->damageOffset <= at || info->damageOffset > int64_t(size))))
      broken("frame %d: damage %d at %lld", frame, int(info->damage),
             (long long)info->damageOffset);
    if (info->damage == FrameDamage::cutInDescriptor) continue;
    // The descriptor is whole: the rectangle and flags are its bytes.
    const uint8_t* d = file + at + 1;
    const int localTable = d[8] & 0x80 ? 2 << (d[8] & 7) : 0;
    if (at + 10 > int64_t(size) || info->left != le16(d) || info->top != le16(d + 2) ||
        info->width != le16(d + 4) || info->height != le16(d + 6) ||
        info->interlaced != bool(d[8] & 0x40) || info->localTableSize != localTable)
      broken("frame %d: rectangle %d,%d %dx%d is not the descriptor's", frame, info->left,
             info->top, info->width, info->height);
  }
}

void checkDeclaration(Read& read, const uint8_t* file, size_t size) {
  if (read.format() != "gif") broken("read as format %s", read.format().c_str());
  if (read.firstFrame() != 1) broken("first frame %d", read.firstFrame());
  checkMetaData(read, file, size);
  if (!read.hasImage()) {
    if (read.lastFrame() != 0 || read.width() || read.height() || read.channels())
      broken("no image, yet frames 1..%d of %d x %d x %d", read.lastFrame(), read.width(),
             read.height(), read.channels());
    return;
  }
  if (read.lastFrame() < 1 || read.lastFrame() > 1024) broken("last frame %d", read.lastFrame());
  if (read.channels() != 3 && read.channels() != 4) broken("%d channels", read.channels());
  if (read.width() < 0 || read.width() > 65535 || read.height() < 0 || read.height() > 65535)
    broken("picture of %d x %d", read.width(), read.height());
  checkFrameFacts(read, file, size);
}

int pickFrame(Steering& steering, int last) {
  switch (steering.below(8)) {
    case 0:
      return 0;
    case 1:
      return -1 - steering.below(4);
    case 2:
      return INT_MIN;
    case 3:
      return INT_MAX;
    case 4:
      return last + 1 + steering.below(4);
    default:
      return 1 + steering.below(last > 0 ? last : 1);
  }
}

// Any subset of R, G, B, A, plus channels the reader does not serve.
ChannelSet pickChannels(Steering& steering) {
  const int bits = steering.byte();
  ChannelSet set;
  const Channel choices[] = {Chan_Red, Chan_Green, Chan_Blue, Chan_Alpha, Channel(5), Chan_Last};
  for (int i = 0; i < 6; ++i)
    if (bits & (1 << i)) set.insert(choices[i]);
  return set;
}

class Filler {
 public:
  Filler(const Read& read, const ChannelSet& channels, int64_t& budget)
      : read_(read), channels_(channels), row_(read.width(), channels), budget_(budget) {}

  // Fills columns x..r-1 of host row y and checks every float of the row.
  // False once the input's budget is spent.
  bool fill(int y, int x, int r) {
    const int width = read_.width();
    const int64_t cost = int64_t(width + 1) * (channels_.size() + 1);
    if (budget_ < cost) return false;
    budget_ -= cost;
    for (Channel z = channels_.first(); z; z = channels_.next(z)) {
      float* values = row_.writable(z);
      for (int i = 0; i < width; ++i) values[i] = kUntouched;
    }
    read_.fillRow(y, x, r, channels_, row_);
    for (Channel z = channels_.first(); z; z = channels_.next(z)) {
      const float* values = row_[z];
      for (int i = 0; i < width; ++i) {
        const float v = values[i];
        if (z > Chan_Alpha || i < x || i >= r) {
          if (v != kUntouched)
            broken("row %d span %d..%d wrote channel %d at %d", y, x, r, int(z), i);
        } else if (z == Chan_Alpha ? v != 0.0f && v != 1.0f : !(v >= 0.0f && v <= 1.0f)) {
          broken("row %d x %d channel %d holds %g", y, i, int(z), double(v));
        }
      }
    }
    return true;
  }

  // A span outside the picture must be refused, not read.
  void fillOutside(Steering& steering) {
    const int width = read_.width(), height = read_.height();
    int y = steering.below(height + 1), x = 0, r = width;
    switch (steering.below(4)) {
      case 0:
        y = height + steering.below(3);
        break;
      case 1:
        y = -1 - steering.below(3);
        break;
      case 2:
        x = 1 + steering.below(width + 1);
        r = x - 1;
        break;
      default:
        r = width + 1 + steering.below(3);
        break;
    }
    try {
      read_.fillRow(y, x, r, channels_, row_);
    } catch (const Error&) {
      return;
    }
    broken("row %d span %d..%d of a %d x %d picture was accepted", y, x, r, width, height);
  }

 private:
  const Read& read_;
  ChannelSet channels_;
  Row row_;
  int64_t& budget_;
};

void fillFrame(const Read& read, Steering& steering, int64_t& budget) {
  const int width = read.width(), height = read.height();
  Filler filler(read, pickChannels(steering), budget);
  const int mode = steering.below(4);
  if (mode == 3) filler.fillOutside(steering);
  if (height == 0) return;
  switch (mode) {
    case 0:  // every row, top to bottom as a host's viewer would
      for (int y = height - 1; y >= 0; --y)
        if (!filler.fill(y, 0, width)) return;
      return;
    case 1:  // the edges of the picture and of its rows
      filler.fill(0, 0, width) && filler.fill(height - 1, 0, width) && filler.fill(0, 0, 0) &&
          filler.fill(height - 1, width, width) &&
          filler.fill(height / 2, width > 0 ? width - 1 : 0, width);
      return;
    default: {  // spans anywhere
      const int spans = 1 + steering.below(kMaxSpans);
      for (int i = 0; i < spans; ++i) {
        const int y = steering.below(height);
        const int x = steering.below(width + 1);
        const int r = x + steering.below(width - x + 1);
        if (!filler.fill(y, x, r)) return;
      }
    }
  }
}

// Every float of the frame on the reader, RGBA, row after row.
std::vector<float> wholeFrame(const Read& read) {
  const ChannelSet rgba = ChannelSet::rgba();
  Row row(read.width(), rgba);
  std::vector<float> out;
  for (int y = 0; y < read.height(); ++y) {
    read.fillRow(y, 0, read.width(), rgba, row);
    for (Channel z = rgba.first(); z; z = rgba.next(z))
      out.insert(out.end(), row[z], row[z] + read.width());
  }
  return out;
}

void checkSameHoweverReached(Read& read, const ReadOptions& options, int frame) {
  if (int64_t(read.width()) * read.height() > kMaxComparedPixels) return;
  if (frame < 1) frame = 1;
  if (frame > read.lastFrame()) frame = read.lastFrame();
  if (frame > kMaxComparedFrame) return;
  read.prepareFrame(frame);
  const std::vector<float> reached = wholeFrame(read);
  Read fresh(memoryPath, options);
  for (int f = 1; f <= frame; ++f) fresh.prepareFrame(f);
  if (wholeFrame(fresh) != reached) broken("frame %d differs by the frames read before it", frame);
}

void drive(Read& read, const ReadOptions& options, Steering& steering, const uint8_t* file,
           size_t size) {
  checkDeclaration(read, file, size);
  int64_t budget = kFillBudget;
  const int requests = 1 + steering.below(kMaxFrameRequests);
  int last = 1;
  for (int i = 0; i < requests; ++i) {
    last = pickFrame(steering, read.lastFrame());
    read.prepareFrame(last);
    if (read.hasImage()) fillFrame(read, steering, budget);
  }
  // Damage found by decoding is among the facts now.
  checkFrameFacts(read, file, size);
  if (read.hasImage()) checkSameHoweverReached(read, options, last);
}

ReadOptions pickOptions(Steering& steering) {
  ReadOptions options;
  switch (steering.below(3)) {
    case 0:
      options.lut = Lut::linear;
      break;
    case 1:
      options.lut = Lut::srgb;
      break;
    default:
      break;
  }
  // Both compositing models, and the default.
  switch (steering.below(3)) {
    case 0:
      options.hints[Caldric::Image::Names::kCompositing] =
          Caldric::Image::Names::kCompositingStandard;
      break;
    case 1:
      options.hints[Caldric::Image::Names::kCompositing] =
          Caldric::Image::Names::kCompositingIndexed;
      break;
    default:
      break;
  }
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Plugins::load();
  bool haveGif = false;
  for (const Plugins::Format& format : Plugins::formats()) haveGif |= format.name == "gif";
  if (!haveGif) {
    std::fprintf(stderr, "gif fuzz target: no gif plug-in found in:\n");
    for (const std::string& folder : Plugins::searchPath())
      std::fprintf(stderr, "  %s\n", folder.c_str());
    for (const std::string& error : Plugins::loadErrors())
      std::fprintf(stderr, "  %s\n", error.c_str());
    std::fprintf(stderr, "set CALDRIC_PLUGIN_PATH to the folder of gifReader.so\n");
    std::exit(1);
  }
  memoryFile = memfd_create("fuzz-input.gif", MFD_CLOEXEC);
  if (memoryFile < 0) broken("memfd_create: %s", std::strerror(errno));
  memoryPath = "/proc/self/fd/" + std::to_string(memoryFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t steeringSize = size < kSteeringBytes ? size : kSteeringBytes;
  Steering steering(data, steeringSize);
  const uint8_t* file = data + steeringSize;
  const size_t fileSize = size - steeringSize;
  const FileFacts facts = factsOf(file, fileSize);
  if (facts.pixels > kMaxFuzzedCanvas && facts.pixels < kRefusedCanvas) return -1;

  storeInput(file, fileSize);
  const ReadOptions options = pickOptions(steering);
  const bool refusedScreen = facts.signature && facts.screen && facts.pixels >= kRefusedCanvas;
  std::unique_ptr<Read> read;
  try {
    read = std::make_unique<Read>(memoryPath, options);
  } catch (const AllocationError& e) {
    if (!refusedScreen) broken("unexpected allocation failure: %s", e.what());
    return 0;
  } catch (const Error& e) {
    if (facts.signature) broken("a file with a GIF signature was refused: %s", e.what());
    return 0;
  }
  if (!facts.signature) broken("a file without a GIF signature was read");
  if (refusedScreen) broken("a screen of %lld pixels was accepted", (long long)facts.pixels);
  // Anything thrown from here on escapes and counts as a crash.
  drive(*read, options, steering, file, fileSize);
  return 0;
}
