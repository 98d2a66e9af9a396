/*
 * Feeds GIF bytes to a reader through a file held in memory, reads its frames and notes each
 * broken rule as a line of text instead of failing at once. One walk serves both the callers that
 * want the pictures and those that only want the checks: the declared facts come first, then the
 * frames in order, then the facts again once decoding has run. Beside that walk, a small GIF
 * parser tells what the bytes of a well-formed file belong to, and two counters give the open
 * descriptors and the heap in use. FaultLog gathers the faults of many cases into a single test
 * failure.
 */
#include "Harness.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>

#include "Caldric/Image/Names.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ROBUSTNESS_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Clang announces its sanitizers through __has_feature and gcc through these macros, so both are
// asked.
#define ROBUSTNESS_SANITIZER_ALLOCATOR 1
#endif
#ifdef ROBUSTNESS_SANITIZER_ALLOCATOR
// From the sanitizer runtime (sanitizer/allocator_interface.h, which gcc does
// not install).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace robustness {

using namespace Caldric::Image;

// The /proc path lets code that takes a file name open the memory file. It means this file only
// within this process, and only while fd_ stays open.
MemFile::MemFile(const Bytes& bytes) {
  fd_ = memfd_create("robustness.gif", MFD_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error(std::string("memfd_create: ") + std::strerror(errno));
  path_ = "/proc/self/fd/" + std::to_string(fd_);
  assign(bytes);
}

MemFile::~MemFile() { close(fd_); }

// The file is emptied first, so shorter contents leave no tail of the longer ones before them. The
// path stays the same across calls.
void MemFile::assign(const uint8_t* data, size_t size) {
  if (ftruncate(fd_, 0) != 0) throw std::runtime_error("ftruncate failed");
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd_, data + done, size - done, off_t(done));
    // A short write goes round the loop again from where it stopped; a count of zero is an error
    // too, or the loop might never end.
    if (n <= 0) throw std::runtime_error("pwrite failed");
    done += size_t(n);
  }
}

namespace {

const ChannelSet kRGBA = ChannelSet::rgba();

// Alpha must be exactly 0 or 1. The colour test is written as a negated range so that NaN, which
// fails both comparisons, counts as out of range.
bool outOfRange(Channel z, float v) {
  return z == Chan_Alpha ? v != 0.0f && v != 1.0f : !(v >= 0.0f && v <= 1.0f);
}

// Adds at most one fault per row, the first bad value of the first bad channel, so a wholly broken
// picture does not list every pixel.
void checkRow(const Row& row, int width, int y, std::vector<std::string>& faults) {
  for (Channel z = kRGBA.first(); z; z = kRGBA.next(z)) {
    const float* values = row[z];
    bool bad = false;  // no early exit: the common case runs as a straight loop
    for (int x = 0; x < width; ++x) bad |= outOfRange(z, values[x]);
    if (!bad) continue;
    // The search needs no bound: bad is set only when some value in this channel is out of range.
    int x = 0;
    while (!outOfRange(z, values[x])) ++x;
    faults.push_back("row " + std::to_string(y) + " x " + std::to_string(x) + " channel " +
                     std::to_string(int(z)) + " holds " + std::to_string(values[x]));
    return;
  }
}

}  // namespace

// The caller must have prepared the frame. The picture runs from the top row down, each row
// holding its channels one after another, not interleaved: with a width of 10, index 53 is row 1
// from the top (40 values a row), second channel, x 3.
Picture readPicture(Read& read, std::vector<std::string>& faults) {
  const int width = read.width();
  const int height = read.height();
  Picture picture;
  picture.reserve(size_t(width) * size_t(height) * 4);
  Row row(width, kRGBA);
  for (int top = 0; top < height; ++top) {
    const int y = height - 1 - top;  // host rows count from the bottom
    read.fillRow(y, kRGBA, row);
    checkRow(row, width, y, faults);
    for (Channel z = kRGBA.first(); z; z = kRGBA.next(z))
      picture.insert(picture.end(), row[z], row[z] + width);
  }
  return picture;
}

void readRows(Read& read, std::vector<std::string>& faults) {
  Row row(read.width(), kRGBA);
  for (int y = 0; y < read.height(); ++y) {
    read.fillRow(y, kRGBA, row);
    checkRow(row, read.width(), y, faults);
  }
}

namespace {

void everyFrame(Read& read, std::vector<std::string>& faults, std::vector<Picture>* keep) {
  checkDeclaration(read, faults);
  if (!read.hasImage()) return;
  for (int frame = 1; frame <= read.lastFrame(); ++frame) {
    read.prepareFrame(frame);
    if (keep)
      keep->push_back(readPicture(read, faults));
    else
      readRows(read, faults);
  }
  // Frame numbers outside the file must still give rows with values in range. They are read but
  // not kept, so the kept pictures stay one per frame of the file.
  for (int frame : {0, -1, read.lastFrame() + 1}) {
    read.prepareFrame(frame);
    readRows(read, faults);
  }
  // Damage the decoder found is among the facts now.
  checkFrameFacts(read, faults);
}

// Takes the bare name or the name, a slash and at least one digit: comment and comment/2 pass,
// comment/ and comments do not.
bool isCommentKey(const std::string& key, const std::string& comment) {
  if (key.compare(0, comment.size(), comment) != 0) return false;
  const std::string number = key.substr(comment.size());
  return number.empty() || (number.size() > 1 && number[0] == '/' &&
                            number.find_first_not_of("0123456789", 1) == std::string::npos);
}

// The names the reader publishes, with their bounds; comments after the
// first as comment/2, comment/3, ... (and gif/comment/2, ... as well).
bool knownItem(const std::string& key, const std::string& value) {
  // These values are decimal counts; twenty digits is the length of the largest unsigned 64-bit
  // number.
  static const std::set<std::string> counts = {"loop",
                                               "gif/loop",
                                               "gif/background",
                                               "gif/aspect",
                                               "gif/trailing_bytes",
                                               "gif/no_trailer",
                                               Names::kCutInScreen,
                                               Names::kCutInGlobalTable,
                                               Names::kStrayBytes};
  if (counts.count(key))
    return !value.empty() && value.size() <= 20 &&
           value.find_first_not_of("0123456789") == std::string::npos;
  if (key == "input/bitsperchannel") return value == "8-bit fixed";
  if (key == "gif/more_images") return value == "yes";
  if (key == "suggest/compositing") return value == "standard";
  if (key == "gif/capped") return !value.empty();
  if (key == "icc_profile" || key == "xmp") return value.size() <= 1024 * 1024;
  // A key that none of the tests above took must be a comment, so a new metadata name counts as a
  // fault until it is added here.
  return value.size() <= 64 * 1024 &&
         (isCommentKey(key, "comment") || isCommentKey(key, "gif/comment"));
}

}  // namespace

std::vector<Picture> readEveryFrame(Read& read, std::vector<std::string>& faults) {
  std::vector<Picture> frames;
  everyFrame(read, faults, &frames);
  return frames;
}

// Makes the same checks as readEveryFrame() while holding one row at a time.
void visitEveryFrame(Read& read, std::vector<std::string>& faults) {
  everyFrame(read, faults, nullptr);
}

void checkDeclaration(Read& read, std::vector<std::string>& faults) {
  const auto fault = [&](const std::string& what) { faults.push_back(what); };
  if (read.format() != "gif") fault("read as format " + read.format());
  if (read.firstFrame() != 1) fault("first frame " + std::to_string(read.firstFrame()));
  const auto& items = read.metaData().items();
  if (!items.count("input/bitsperchannel")) fault("metadata lacks the bit-depth item");
  for (const auto& [key, value] : items)
    if (!knownItem(key, value)) fault("metadata item " + key + " unknown or out of bounds");
  // A file without an image must declare nothing else: last frame 0 and no size or channels. The
  // limits below apply only to files with one.
  if (!read.hasImage()) {
    if (read.lastFrame() != 0) fault("no image but last frame " + std::to_string(read.lastFrame()));
    if (read.width() || read.height() || read.channels()) fault("no image but a picture size");
    return;
  }
  if (read.lastFrame() < 1 || read.lastFrame() > 1024)
    fault("last frame " + std::to_string(read.lastFrame()));
  if (read.channels() != 3 && read.channels() != 4)
    fault(std::to_string(read.channels()) + " channels");
  if (read.width() < 0 || read.width() > 65535 || read.height() < 0 || read.height() > 65535)
    fault("picture of " + std::to_string(read.width()) + " x " + std::to_string(read.height()));
  checkFrameFacts(read, faults);
}

// Needs the file still to be there under its name, since offsets are held against its size; if
// stat fails, nothing is checked.
void checkFrameFacts(Read& read, std::vector<std::string>& faults) {
  struct stat file;
  if (stat(read.filename().c_str(), &file) != 0) return;
  const int64_t size = file.st_size;
  // Header and logical screen take 13 bytes, offsets 0 to 12, and each image must start beyond the
  // previous one.
  int64_t previous = 12;  // the logical screen ends before the first image
  for (int frame = read.firstFrame(); frame <= read.lastFrame(); ++frame) {
    const auto fault = [&](const std::string& what) {
      faults.push_back("frame " + std::to_string(frame) + ": " + what);
    };
    const std::optional<FrameInfo> info = read.frameInfo(frame);
    if (!info) {
      fault("no facts");
      continue;
    }
    if (info->offset <= previous || info->offset >= size)
      fault("offset " + std::to_string(info->offset) + " in a file of " + std::to_string(size));
    previous = info->offset;
    for (int value : {info->delay, info->left, info->top, info->width, info->height})
      if (value < 0 || value > 65535) fault("16-bit value " + std::to_string(value));
    if (info->disposal < 0 || info->disposal > 7)
      fault("disposal " + std::to_string(info->disposal));
    if (info->transparentIndex < -1 || info->transparentIndex > 255)
      fault("transparent index " + std::to_string(info->transparentIndex));
    const int table = info->localTableSize;
    // A power of two shares no bit with the number below it: 8 & 7 is 0, but 6 & 5 is 4, so a
    // table of 6 is a fault.
    if (table != 0 && (table < 2 || table > 256 || (table & (table - 1))))
      fault("local table of " + std::to_string(table));
    // A damage offset is present exactly when damage is reported. It lies after the image's start
    // and may equal the file size, the point where a cut file ends.
    const bool damaged = info->damage != FrameDamage::none;
    if (damaged != (info->damageOffset >= 0) ||
        (damaged && (info->damageOffset <= info->offset || info->damageOffset > size)))
      fault("damage at " + std::to_string(info->damageOffset));
  }
}

// Compares bits, not values, so 0 and -0 differ while identical NaNs match. Pictures of unequal
// size give the shorter length without being compared, and equal ones give -1.
long firstDifference(const Picture& a, const Picture& b) {
  if (a.size() != b.size()) return long(std::min(a.size(), b.size()));
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return long(i);
  return -1;
}

namespace {

// Walks data sub-blocks from `pos` (a length byte) to just past the
// terminator, calling mark(offset) for every content byte.
template <typename Mark>
size_t walkSubBlocks(const Bytes& gif, size_t pos, Mark mark) {
  // With 02 AA BB 00 at offset 10, mark gets 11 and 12 and the result is 14. In data that is cut
  // short the marks stop at the end, but the result lies past it.
  while (pos < gif.size() && gif[pos] != 0) {
    const size_t length = gif[pos];
    for (size_t i = 1; i <= length && pos + i < gif.size(); ++i) mark(pos + i);
    pos += length + 1;
  }
  return pos + 1;
}

size_t colourTableBytes(uint8_t packed) {
  // The top bit says there is a table and the low three bits its size: 0x81 means 2 << 1 = 4
  // entries of three bytes, 12 in all.
  return (packed & 0x80) ? 3 * size_t(2 << (packed & 7)) : 0;
}

}  // namespace

// Accepts only a file that parses block by block up to its trailer, and throws otherwise. Bytes
// that no rule marks, such as block lengths and introducers, keep the defaults set here.
Layout layoutOf(const Bytes& gif) {
  Layout layout;
  layout.codeByteOf.assign(gif.size(), -1);
  layout.ignored.assign(gif.size(), false);
  layout.colourTable.assign(gif.size(), false);
  if (gif.size() < 13) throw std::invalid_argument("layoutOf: no logical screen");
  const auto markTable = [&](size_t start, size_t bytes) {
    for (size_t i = start; i < start + bytes && i < gif.size(); ++i) layout.colourTable[i] = true;
    return start + bytes;
  };
  size_t pos = markTable(13, colourTableBytes(gif[10]));
  while (pos < gif.size()) {
    const uint8_t introducer = gif[pos];
    if (introducer == 0x3B) {
      layout.trailer = pos;
      return layout;
    }
    // The four content bytes are recorded by their start and not marked as ignored, because they
    // steer how frames are drawn.
    if (introducer == 0x21 && pos + 2 < gif.size() && gif[pos + 1] == 0xF9 && gif[pos + 2] == 4) {
      layout.gceBodies.push_back(pos + 3);
      pos = walkSubBlocks(gif, pos + 2, [](size_t) {});
    } else if (introducer == 0x21) {
      // Only the contents are marked; a changed length byte would move every block after it.
      pos = walkSubBlocks(gif, pos + 2, [&](size_t at) { layout.ignored[at] = true; });
    } else if (introducer == 0x2C) {
      const int image = int(layout.imageStarts.size());
      layout.imageStarts.push_back(pos);
      // The descriptor is ten bytes with its packed byte last, and any local table follows. The
      // pos + 1 below then steps over the minimum code size to the first sub-block.
      pos = markTable(pos + 10, colourTableBytes(gif[pos + 9]));
      pos = walkSubBlocks(gif, pos + 1, [&](size_t at) { layout.codeByteOf[at] = image; });
      layout.imageEnds.push_back(pos);
    } else {
      throw std::invalid_argument("layoutOf: unexpected byte at " + std::to_string(pos));
    }
  }
  throw std::invalid_argument("layoutOf: no trailer");
}

int openDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  // Opening the folder to count takes a descriptor itself, which is listed with the others.
  return count - 1;  // the folder's own descriptor
}

size_t heapInUse() {
#ifdef ROBUSTNESS_SANITIZER_ALLOCATOR
  // A sanitizer puts its own allocator in place of malloc, so the C library's figures would miss
  // these blocks.
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  // Large blocks (the canvas among them) come straight from mmap and are
  // counted apart from the chunks of the heap proper.
  return info.uordblks + info.hblkhd;
#endif
}

bool sanitizedBuild() {
#ifdef ROBUSTNESS_SANITIZER_ALLOCATOR
  return true;
#else
  return false;
#endif
}

// The report comes when the log goes out of scope, so it must be destroyed while its test is still
// running.
FaultLog::~FaultLog() {
  if (count_ == 0) return;
  std::string text = what_ + ": " + std::to_string(count_) + " cases broke the rules; the first:";
  for (const std::string& line : shown_) text += "\n  " + line;
  ADD_FAILURE() << text;
}

// A case counts once however many faults it has, and shows only its first. After eight cases the
// lines stop but the count goes on.
void FaultLog::add(const std::string& where, const std::vector<std::string>& faults) {
  if (faults.empty()) return;
  ++count_;
  if (shown_.size() < 8) shown_.push_back(where + ": " + faults.front());
}

}  // namespace robustness
