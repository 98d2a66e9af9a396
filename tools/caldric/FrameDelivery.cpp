/*
 * Checks command-line requests: the frame list against the frames the file holds, the output
 * against the input file, and the compression named for PNG or EXR. A request that is refused
 * throws UsageError naming the file concerned, while frames outside the file only bring a warning
 * on stderr.
 */
#include "FrameDelivery.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "Failure.h"

namespace caldric {

namespace {
constexpr int64_t kMaxRepeats = 100;  // frames asked for, per frame the file holds

// The lowest and highest asked-for frames in [low, high], if any.
struct Span {
  int64_t first = INT64_MAX, last = INT64_MIN;
  bool empty() const { return first > last; }
  // Widens the span to take in from..to and any gap between: adding 12-12 and 20-21 gives 12-21. A
  // reversed pair adds nothing, so callers can pass an intersection that may be empty.
  void add(int64_t from, int64_t to) {
    if (from > to) return;
    first = std::min(first, from);
    last = std::max(last, to);
  }
};

void warnOutside(const std::string& file, const Span& span, const char* where, int frame) {
  if (span.empty()) return;
  const std::string frames =
      span.first == span.last
          ? "frame " + std::to_string(span.first) + " is "
          : "frames " + std::to_string(span.first) + "-" + std::to_string(span.last) + " are ";
  std::fprintf(stderr, "caldric: %s: %s%s frame (%d) and repeat%s it\n", file.c_str(),
               frames.c_str(), where, frame, span.first == span.last ? "s" : "");
}

}  // namespace

void checkFrameRange(const Picture& picture, const FrameList& frames, bool force) {
  const FrameList::Range file = picture.allFrames().ranges().front();
  const int first = file.first, last = file.last;
  // A file without frames counts as holding one, so the limit never drops to zero. For frames 1-10
  // held is 10: 1000 frames pass, 1001 are refused without force.
  const int64_t held = std::max<int64_t>(1, int64_t(last) - first + 1);
  if (frames.count() > kMaxRepeats * held && !force)
    throw UsageError(picture.file(), "--frames asks for " + std::to_string(frames.count()) +
                                         " frames, more than " + std::to_string(kMaxRepeats) +
                                         " times the " + std::to_string(held) +
                                         " the file holds: add --force to go ahead");
  Span before, past;
  for (const FrameList::Range& r : frames.ranges()) {
    // A range may run backwards, so its ends are sorted first. For a file of 1-10, asking for 12-0
    // puts 0-0 in before and 11-12 in past; the 64-bit sums keep first - 1 and last + 1 from
    // overflowing.
    const int64_t low = std::min(r.first, r.last), high = std::max(r.first, r.last);
    before.add(low, std::min<int64_t>(high, int64_t(first) - 1));
    past.add(std::max<int64_t>(low, int64_t(last) + 1), high);
  }
  warnOutside(picture.file(), before, "before the first", first);
  warnOutside(picture.file(), past, "past the last", last);
}

InputGuard::InputGuard(const std::string& input) : input_(input) {
  struct stat info;
  // Standard input and a file that cannot be examined leave known_ false, and check() then lets
  // every output pass.
  if (input == "-" || stat(input.c_str(), &info) != 0) return;
  known_ = true;
  device_ = info.st_dev;
  inode_ = info.st_ino;
}

void InputGuard::check(const std::string& output) const {
  struct stat info;
  // lstat: a symbolic link named as the output is replaced, not what it points to.
  if (!known_ || lstat(output.c_str(), &info) != 0) return;
  if (info.st_dev == device_ && info.st_ino == inode_)
    throw UsageError(output, "is the input file " + input_ + ": writing it would destroy it");
}

std::optional<FrameList> parseFrames(const std::string& file,
                                     const std::optional<std::string>& spec) {
  if (!spec) return std::nullopt;
  try {
    return FrameList::parse(*spec);
  } catch (const std::invalid_argument& e) {
    throw UsageError(file, std::string("--frames: ") + e.what());
  }
}

PngOptions pngOptionsFor(const std::string& output, const std::optional<std::string>& compression,
                         PngType type) {
  PngOptions options;
  options.type = type;
  if (!compression) return options;
  // The length is tested first, so an empty string never reaches the digit test and "10" is
  // refused; "6" becomes level 6.
  if (compression->size() != 1 || (*compression)[0] < '0' || (*compression)[0] > '9')
    throw UsageError(output, "--compression for PNG is a zlib level from 0 to 9, not \"" +
                                 *compression + "\"");
  options.level = (*compression)[0] - '0';
  return options;
}

ExrOptions exrOptionsFor(const std::string& output, const std::optional<std::string>& compression,
                         bool fullFloat) {
  ExrOptions options;
  options.fullFloat = fullFloat;
  // Without the option no name is looked up and the default, ZIP, stays.
  if (compression && !exrCompressionNamed(*compression, options.compression))
    throw UsageError(output, "--compression for EXR is none, zip, zips, piz or dwaa, not \"" +
                                 *compression + "\"");
  return options;
}

}  // namespace caldric
