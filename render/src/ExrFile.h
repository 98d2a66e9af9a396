#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Caldric::Render {

// How the pixels of an EXR file are compressed.
enum class ExrCompression { none, zip, zips, piz, dwaa };

// The header attribute an ICC profile is written as: of OpenEXR's type
// "bytes" (a 32-bit little-endian length of a type hint, the hint, then the
// bytes), with the hint the profile's media type. OpenEXR releases that do not
// know the type read it as an opaque attribute of those bytes.
constexpr const char* kExrIccAttribute = "iccProfile";
constexpr const char* kExrBytesType = "bytes";
constexpr const char* kExrIccHint = "application/vnd.iccprofile";

struct ExrOptions {
  ExrCompression compression = ExrCompression::zip;
  bool fullFloat = false;  // 32-bit floats; half floats otherwise
  // The file's ICC profile, written as the kExrIccAttribute attribute; none when null.
  std::shared_ptr<const std::string> iccProfile;
};

// The options for an EXR named output: compression is none, zip, zips, piz
// or dwaa, or ZIP when not given. Throws UsageError naming the output for
// anything else.
ExrOptions exrOptionsFor(const std::string& output, const std::optional<std::string>& compression,
                         bool fullFloat);

// A float picture in memory: rows top first, R, G, B (and A) interleaved, as
// half floats (uint16_t bits) or 32-bit floats, whichever the file is written
// in. With alpha, red, green and blue are premultiplied by it, as OpenEXR
// files hold them.
struct FloatPicture {
  const void* samples = nullptr;
  int width = 0;
  int height = 0;
  int channels = 3;
};

// The threads OpenEXR compresses each file with while this lives (the bytes
// are the same for any number); OpenEXR's count before is restored after.
// The count is OpenEXR's, for the whole process: one job at a time sets it.
class ExrThreads {
 public:
  explicit ExrThreads(int threads);
  ~ExrThreads();
  ExrThreads(const ExrThreads&) = delete;
  ExrThreads& operator=(const ExrThreads&) = delete;

 private:
  int before_ = 0;
};

// The picture as the bytes of a scanline OpenEXR file with channels R, G, B
// and, with four channels, A. Throws FileError naming path when OpenEXR fails.
std::vector<uint8_t> encodeExr(const FloatPicture& picture, const ExrOptions& options,
                               const std::string& path);

}  // namespace Caldric::Render
