// Writes just past the end of the reader's arrays, caught by the test itself:
// this program replaces the array allocation functions, for the plug-in too,
// so that every array ends right before a sentinel, with no slack between.
// Without it such a write lands in allocator slack or bookkeeping, where only
// AddressSanitizer or a later crash would show it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "support/Frames.h"

namespace {

constexpr size_t kHeader = 16;  // the block's size, and malloc's alignment kept
constexpr size_t kSentinel = 16;
constexpr unsigned char kSentinelByte = 0xA5;

std::atomic<int> overrunBlocks{0};

void* allocateGuarded(size_t size) {
  auto* base = static_cast<unsigned char*>(std::malloc(kHeader + size + kSentinel));
  if (!base) return nullptr;
  std::memcpy(base, &size, sizeof size);
  std::memset(base + kHeader + size, kSentinelByte, kSentinel);
  return base + kHeader;
}

void releaseGuarded(void* block) {
  if (!block) return;
  unsigned char* base = static_cast<unsigned char*>(block) - kHeader;
  size_t size;
  std::memcpy(&size, base, sizeof size);
  for (size_t i = 0; i < kSentinel; ++i)
    if (base[kHeader + size + i] != kSentinelByte) {
      ++overrunBlocks;
      break;
    }
  std::free(base);
}

}  // namespace

void* operator new[](size_t size) {
  if (void* block = allocateGuarded(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocateGuarded(size); }
void operator delete[](void* block) noexcept { releaseGuarded(block); }
void operator delete[](void* block, size_t) noexcept { releaseGuarded(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { releaseGuarded(block); }

namespace {

using namespace giftest;

// Opens the file, delivers every frame and closes it: the reader's arrays are
// released, and their sentinels checked, by then.
int overrunsReading(const GifWriter& gif) {
  const int before = overrunBlocks;
  {
    OpenGif open(gif);
    for (int frame = 1; frame <= open->lastFrame(); ++frame) open.frame(frame);
  }
  return overrunBlocks - before;
}

TEST(CanvasBounds, TheSentinelCatchesAWriteOnePastAnArray) {
  const int before = overrunBlocks;
  auto* bytes = new unsigned char[5];
  unsigned char* volatile end = bytes + 5;
  *end = 0;  // inside the guarded block, so no sanitizer objects
  delete[] bytes;
  EXPECT_EQ(overrunBlocks - before, 1);
}

TEST(CanvasBounds, ImagesReachingPastTheCanvasEndWriteNothingThere) {
  struct Case {
    const char* name;
    int width, height;  // the canvas
    int left, top, imageWidth, imageHeight;
    bool interlaced;
  };
  const Case cases[] = {
      {"rows below the last", 2, 2, 0, 1, 2, 3, false},
      {"last pixel, then one more", 3, 1, 1, 0, 3, 1, false},
      {"interlaced, later passes below", 1, 8, 0, 0, 1, 9, true},
      {"starting past the end", 2, 2, 0, 5, 2, 2, false},
      {"wider than the canvas on the last row", 4, 3, 2, 2, 5, 1, false},
  };
  for (const Case& c : cases) {
    GifWriter gif;
    gif.header().screen(c.width, c.height, greyPalette(256), 7);
    const Bytes pixels(size_t(c.imageWidth) * size_t(c.imageHeight), 77);
    gif.image(c.left, c.top, c.imageWidth, c.imageHeight, 8, pixels, c.interlaced);
    gif.image(0, 0, 1, 1, 8, {1}).trailer();
    EXPECT_EQ(overrunsReading(gif), 0) << c.name;
  }
}

}  // namespace
