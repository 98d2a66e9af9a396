#pragma once

// Driving the plug-in through the host the way a compositing host does, for
// the robustness tests: files held in memory behind a descriptor, every frame
// asked for and every row read back, and the process's descriptors and heap
// measured before and after.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Caldric/Image/Read.h"

namespace robustness {

using Bytes = std::vector<uint8_t>;

// Bytes in an anonymous memory file, opened by path (/proc/self/fd/N) as any
// file on disk would be.
class MemFile {
 public:
  explicit MemFile(const Bytes& bytes);
  ~MemFile();
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;

  const std::string& path() const { return path_; }
  // Replaces the content, keeping the descriptor and the path.
  void assign(const uint8_t* data, size_t size);
  void assign(const Bytes& bytes) { assign(bytes.data(), bytes.size()); }

 private:
  int fd_ = -1;
  std::string path_;
};

// One frame as delivered: every host row from the top of the picture down,
// each row R, G, B and A planes one after the other.
using Picture = std::vector<float>;

// Every row of the frame now on the canvas. Checks on the way what holds for
// any input (see pictureFaults) and appends what it finds to `faults`.
Picture readPicture(Caldric::Image::Read& read, std::vector<std::string>& faults);
// The same without keeping the rows: one row buffer, whatever the picture's size.
void readRows(Caldric::Image::Read& read, std::vector<std::string>& faults);

// prepareFrame(1), ..., prepareFrame(lastFrame) in that order, each followed by
// every row, then frames 0, -1 and lastFrame + 1 (rows read, not returned).
// Element i is frame i + 1.
std::vector<Picture> readEveryFrame(Caldric::Image::Read& read, std::vector<std::string>& faults);
// The same without keeping the pictures.
void visitEveryFrame(Caldric::Image::Read& read, std::vector<std::string>& faults);

// What the host and plug-in promise for any input whatsoever, whether or not
// the file makes sense: a frame range that matches hasImage(), 3 or 4
// channels, the bit-depth item and only known metadata names within their
// bounds, sane frame facts. Appends a line per broken promise.
void checkDeclaration(Caldric::Image::Read& read, std::vector<std::string>& faults);
// Every frame's facts: offsets rising within the file, values in their
// ranges, damage with an offset inside the file after the image's start.
void checkFrameFacts(Caldric::Image::Read& read, std::vector<std::string>& faults);

// Index of the first element where a and b differ (bitwise), or -1.
long firstDifference(const Picture& a, const Picture& b);

// Where each part of a well-formed GIF lies, found by walking its blocks.
struct Layout {
  std::vector<size_t> imageStarts;  // offset of each image separator
  std::vector<size_t> imageEnds;    // offset just past each image's data terminator
  std::vector<size_t> gceBodies;    // offset of the packed byte of each graphic control extension
  // Per byte: the image (0-based) whose LZW code bytes it holds, or -1.
  std::vector<int> codeByteOf;
  // Per byte: true for the content of a comment, application or other
  // non-graphic-control extension sub-block, which no decoder looks at.
  std::vector<bool> ignored;
  // Per byte: true for the entries of the global or a local colour table.
  std::vector<bool> colourTable;
  size_t trailer = 0;  // offset of the trailer byte
};
Layout layoutOf(const Bytes& gif);

// Descriptors the process has open.
int openDescriptors();
// Bytes the heap has handed out and not taken back: the sanitizer allocator's
// count in a sanitized build, else glibc's in-use chunks, heap and mmap alike.
size_t heapInUse();

// True in a build with AddressSanitizer or ThreadSanitizer, whose allocators
// and shadow memory make resident-memory figures meaningless.
bool sanitizedBuild();

// Collects fault lines from many cases and reports the first few as test
// failures, so that a sweep over thousands of inputs stays readable.
class FaultLog {
 public:
  explicit FaultLog(std::string what) : what_(std::move(what)) {}
  ~FaultLog();
  void add(const std::string& where, const std::vector<std::string>& faults);
  // An empty fault is none.
  void add(const std::string& where, const std::string& fault) {
    if (!fault.empty()) add(where, std::vector<std::string>{fault});
  }
  size_t count() const { return count_; }

 private:
  std::string what_;
  std::vector<std::string> shown_;
  size_t count_ = 0;
};

}  // namespace robustness
