// Every prefix and deterministic byte changes of the fixtures, read through the
// host with every frame asked for and every row delivered.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>

#include "Fixtures.h"
#include "Harness.h"

namespace robustness {
namespace {

using namespace Caldric::Image;

// Files up to this size are cut, or changed, at every offset. Larger ones at
// every offset of the header and logical screen, every `step`-th offset after
// it, and every offset within 4 bytes of where an image or a graphic control
// extension starts or ends.
constexpr size_t kEveryOffsetUpTo = 4096;
constexpr size_t kHead = 13;
constexpr size_t kNearBoundary = 4;
constexpr size_t kTruncationStep = 41;
constexpr size_t kCorruptionStep = 67;

std::vector<size_t> sampledOffsets(size_t size, const Layout& layout, size_t step) {
  std::set<size_t> chosen;
  if (size <= kEveryOffsetUpTo) step = 1;
  for (size_t i = 0; i < std::min(size, kHead); ++i) chosen.insert(i);
  for (size_t i = kHead; i < size; i += step) chosen.insert(i);
  std::vector<size_t> boundaries = layout.imageStarts;
  boundaries.insert(boundaries.end(), layout.imageEnds.begin(), layout.imageEnds.end());
  boundaries.insert(boundaries.end(), layout.gceBodies.begin(), layout.gceBodies.end());
  for (size_t b : boundaries)
    for (size_t i = b > kNearBoundary ? b - kNearBoundary : 0; i <= b + kNearBoundary && i < size;
         ++i)
      chosen.insert(i);
  return {chosen.begin(), chosen.end()};
}

// The file as the fixture wrote it, read the same way as every variant.
struct Reference {
  Layout layout;
  std::vector<Picture> frames;
  int channels = 0;
};

Reference referenceOf(const Fixture& fixture) {
  Reference ref;
  ref.layout = layoutOf(fixture.bytes);
  MemFile file(fixture.bytes);
  Read read(file.path());
  std::vector<std::string> faults;
  ref.frames = readEveryFrame(read, faults);
  ref.channels = read.channels();
  if (!faults.empty()) throw std::runtime_error(fixture.name + " itself: " + faults.front());
  if (ref.frames.size() != ref.layout.imageStarts.size())
    throw std::runtime_error(fixture.name + ": frame count differs from its image count");
  return ref;
}

// Frames 1..count of `frames` must be those of the reference.
void compareFrames(const std::vector<Picture>& frames, const Reference& ref, size_t count,
                   std::vector<std::string>& faults) {
  for (size_t f = 0; f < count && f < frames.size(); ++f) {
    const long at = firstDifference(frames[f], ref.frames[f]);
    if (at >= 0)
      faults.push_back("frame " + std::to_string(f + 1) + " differs at float " +
                       std::to_string(at));
  }
}

class Truncation : public ::testing::TestWithParam<Fixture> {};

// A prefix holds the images whose separator it holds; those whose data ends
// before the cut, with every image before them, come out as in the whole file,
// unless the cut falls inside a graphic control extension whose missing bytes
// then read as 255.
std::vector<std::string> checkPrefix(const Fixture& fixture, const Reference& ref, size_t length,
                                     const std::string& path) {
  std::vector<std::string> faults;
  const Layout& layout = ref.layout;
  const auto before = [length](size_t offset) { return offset < length; };
  if (length < 6) {
    try {
      Read read(path);
      faults.push_back("a prefix shorter than the signature was accepted");
    } catch (const Error&) {
    }
    return faults;
  }
  try {
    Read read(path);
    const size_t separators =
        size_t(std::count_if(layout.imageStarts.begin(), layout.imageStarts.end(), before));
    const size_t intact = size_t(std::count_if(layout.imageEnds.begin(), layout.imageEnds.end(),
                                               [length](size_t end) { return end <= length; }));
    const bool cutInsideExtension =
        fixture.cutExtensionsMatter &&
        std::any_of(layout.gceBodies.begin(), layout.gceBodies.end(),
                    [length](size_t body) { return body <= length && length < body + 4; });

    if (read.lastFrame() != int(separators))
      faults.push_back("last frame " + std::to_string(read.lastFrame()) + ", expected " +
                       std::to_string(separators));
    if (separators > 0 && read.channels() != ref.channels)
      faults.push_back(std::to_string(read.channels()) + " channels, the whole file has " +
                       std::to_string(ref.channels));
    const std::vector<Picture> frames = readEveryFrame(read, faults);
    if (!cutInsideExtension) compareFrames(frames, ref, intact, faults);
  } catch (const std::exception& e) {
    faults.push_back(std::string("threw: ") + e.what());
  }
  return faults;
}

TEST_P(Truncation, FramesBeforeTheCutAreIntact) {
  const Fixture& fixture = GetParam();
  const Reference ref = referenceOf(fixture);
  MemFile cut({});
  FaultLog log(fixture.name + " prefixes");
  size_t tried = 0;
  for (size_t length : sampledOffsets(fixture.bytes.size(), ref.layout, kTruncationStep)) {
    cut.assign(fixture.bytes.data(), length);
    log.add("prefix of " + std::to_string(length) + " bytes",
            checkPrefix(fixture, ref, length, cut.path()));
    ++tried;
  }
  RecordProperty("prefixes", int(tried));
}

class Corruption : public ::testing::TestWithParam<Fixture> {};

struct Change {
  const char* name;
  uint8_t (*apply)(uint8_t);
};

// Bit flips, and bytes that start or end blocks written where they do not belong.
const Change kChanges[] = {
    {"xor 01", [](uint8_t b) { return uint8_t(b ^ 0x01); }},
    {"xor 80", [](uint8_t b) { return uint8_t(b ^ 0x80); }},
    {"xor FF", [](uint8_t b) { return uint8_t(b ^ 0xFF); }},
    {"set 00", [](uint8_t) { return uint8_t(0x00); }},
    {"set 2C", [](uint8_t) { return uint8_t(0x2C); }},
    {"set 3B", [](uint8_t) { return uint8_t(0x3B); }},
};

// What a changed byte at `offset` must leave alone. Content of a comment or
// application extension is never looked at, and a changed trailer at most adds
// an empty image: every frame stays. A changed LZW code byte of image m leaves
// the block structure, so the frame count and every frame before m stay.
// Anything else (the screen, a table, a descriptor, a length byte, a graphic
// control extension) may change any frame; only the promises for every input
// are checked.
std::vector<std::string> checkChanged(const Reference& ref, size_t offset,
                                      const std::string& path) {
  std::vector<std::string> faults;
  const Layout& layout = ref.layout;
  const size_t frameCount = ref.frames.size();
  try {
    Read read(path);
    if (layout.ignored[offset] || offset == layout.trailer) {
      const std::vector<Picture> frames = readEveryFrame(read, faults);
      if (frames.size() < frameCount) faults.push_back("frames lost");
      compareFrames(frames, ref, frameCount, faults);
    } else if (layout.codeByteOf[offset] >= 0) {
      const std::vector<Picture> frames = readEveryFrame(read, faults);
      if (frames.size() != frameCount) faults.push_back("frame count changed");
      compareFrames(frames, ref, size_t(layout.codeByteOf[offset]), faults);
    } else {
      visitEveryFrame(read, faults);
    }
  } catch (const Error& e) {
    // Only a signature that no longer reads "GIF87a" or "GIF89a" may be refused.
    if (offset >= 6) faults.push_back(std::string("refused: ") + e.what());
  } catch (const std::exception& e) {
    faults.push_back(std::string("threw: ") + e.what());
  }
  return faults;
}

TEST_P(Corruption, ChangedBytesKeepWhatTheyCannotReach) {
  const Fixture& fixture = GetParam();
  const Reference ref = referenceOf(fixture);
  MemFile file({});
  FaultLog log(fixture.name + " changed bytes");
  size_t tried = 0;
  // In a large file most bytes are LZW codes or colours, whose changes all take
  // the same paths: each of those gets one change, in turn, and so does the
  // screen's size, which the small fixtures change every way. Every other
  // byte gets them all.
  const bool large = fixture.bytes.size() > kEveryOffsetUpTo;
  for (size_t offset : sampledOffsets(fixture.bytes.size(), ref.layout, kCorruptionStep)) {
    const bool screenSize = offset >= 6 && offset < 10;
    const bool plainData =
        ref.layout.codeByteOf[offset] >= 0 || ref.layout.colourTable[offset] || screenSize;
    for (size_t c = 0; c < std::size(kChanges); ++c) {
      if (large && plainData && c != offset % std::size(kChanges)) continue;
      const Change& change = kChanges[c];
      giftest::Bytes bytes = fixture.bytes;
      bytes[offset] = change.apply(bytes[offset]);
      if (bytes[offset] == fixture.bytes[offset]) continue;
      file.assign(bytes);
      log.add(std::string(change.name) + " at " + std::to_string(offset),
              checkChanged(ref, offset, file.path()));
      ++tried;
    }
  }
  RecordProperty("variants", int(tried));
}

std::string fixtureName(const ::testing::TestParamInfo<Fixture>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Fixtures, Truncation, ::testing::ValuesIn(allFixtures()), fixtureName);
INSTANTIATE_TEST_SUITE_P(Fixtures, Corruption, ::testing::ValuesIn(allFixtures()), fixtureName);

}  // namespace
}  // namespace robustness
