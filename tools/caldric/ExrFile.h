#pragma once

#include <memory>

#include "AtomicFile.h"

namespace caldric {

// A scanline OpenEXR file with R, G, B and optionally A, ZIP-compressed, half
// or 32-bit float, written in bands of rows from the top. Every method throws
// FileError naming the file when OpenEXR fails.
class ExrFile {
 public:
  ExrFile(AtomicFile& file, int width, int height, bool alpha, bool fullFloat);

  // Threads OpenEXR compresses with; the file's bytes are the same for any number.
  static void setCompressionThreads(int threads);
  ~ExrFile();

  // rows x width pixels of interleaved floats (3 or 4 per pixel), for picture
  // rows first..first+rows-1 counted from the top; bands come in order.
  void writeRows(const float* pixels, int first, int rows);
  // Completes the file (OpenEXR writes its line offsets last); the AtomicFile
  // is then ready to commit, which reports any write that failed.
  void finish();

 private:
  struct State;
  AtomicFile& file_;
  std::unique_ptr<State> state_;
};

}  // namespace caldric
