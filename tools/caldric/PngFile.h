#pragma once

#include <cstdint>

#include "AtomicFile.h"

namespace caldric {

// An 8-bit RGB or RGBA PNG written row by row, top row first, into an
// AtomicFile. Every method throws FileError naming the file when libpng fails.
class PngFile {
 public:
  PngFile(AtomicFile& file, int width, int height, bool alpha);
  ~PngFile();
  PngFile(const PngFile&) = delete;
  PngFile& operator=(const PngFile&) = delete;

  // width x (3 or 4) bytes.
  void writeRow(const uint8_t* row);
  // Writes the end of the file; the AtomicFile is then ready to commit.
  void finish();

 private:
  struct State;
  AtomicFile& file_;
  State* state_;
};

}  // namespace caldric
