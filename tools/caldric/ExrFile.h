#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace caldric {

// How the pixels of an EXR file are compressed.
enum class ExrCompression { none, zip, zips, piz, dwaa };

struct ExrOptions {
  ExrCompression compression = ExrCompression::zip;
  bool fullFloat = false;  // 32-bit floats; half floats otherwise
};

// The compression of that name ("none", "zip", "zips", "piz" or "dwaa");
// false for any other name.
bool exrCompressionNamed(const std::string& name, ExrCompression& compression);

// A float picture in memory: rows top first, R, G, B (and A) interleaved, as
// half floats (uint16_t bits) or 32-bit floats, whichever the file is written in.
struct FloatPicture {
  const void* samples = nullptr;
  int width = 0;
  int height = 0;
  int channels = 3;
};

// Threads OpenEXR compresses each file with; the bytes are the same for any number.
void setExrCompressionThreads(int threads);

// The picture as the bytes of a scanline OpenEXR file with channels R, G, B
// and, with four channels, A. Throws FileError naming path when OpenEXR fails.
std::vector<uint8_t> encodeExr(const FloatPicture& picture, const ExrOptions& options,
                               const std::string& path);

}  // namespace caldric
