#include "PngFile.h"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>
#include <optional>

#include "Failure.h"

namespace caldric {

namespace {

constexpr int kMaxPaletteColours = 256;
// Larger IDAT chunks than libpng's 8 KiB: fewer chunk headers and CRCs.
constexpr size_t kIdatBytes = size_t(1) << 17;

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// A colour packed as red in the low byte, then green, blue and alpha.
template <int Channels>
uint32_t pixelAt(const uint8_t* pixels, size_t i) {
  const uint8_t* p = pixels + i * Channels;
  if constexpr (Channels == 4 && kLittleEndian) {
    uint32_t packed;
    std::memcpy(&packed, p, sizeof packed);
    return packed;
  }
  if constexpr (Channels == 4)
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(255) << 24;
}

struct Palette {
  std::vector<uint32_t> colours;  // in the order first met, at most 256
  std::vector<uint8_t> indices;   // one a pixel, rows top first
};

// The picture's colours and every pixel's index among them; nothing when it
// holds more than 256 colours. An open-addressed table four times the
// largest palette keeps the probes short; the previous pixel's colour is
// checked first, as neighbours mostly repeat.
template <int Channels>
std::optional<Palette> paletteOf(const BytePicture& picture) {
  constexpr int kSlots = 4 * kMaxPaletteColours;
  constexpr uint16_t kEmpty = 0xffff;
  uint32_t keys[kSlots];
  uint16_t slots[kSlots];
  std::fill(slots, slots + kSlots, kEmpty);

  Palette palette;
  const size_t count = size_t(picture.width) * size_t(picture.height);
  palette.indices.resize(count);
  uint32_t previous = 0;
  uint8_t previousIndex = 0;
  bool havePrevious = false;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t colour = pixelAt<Channels>(picture.pixels, i);
    if (havePrevious && colour == previous) {
      palette.indices[i] = previousIndex;
      continue;
    }
    size_t slot = (colour * 2654435761u) >> 22;  // 10 bits: kSlots entries
    while (slots[slot] != kEmpty && keys[slot] != colour) slot = (slot + 1) % kSlots;
    if (slots[slot] == kEmpty) {
      if (palette.colours.size() == kMaxPaletteColours) return std::nullopt;
      keys[slot] = colour;
      slots[slot] = uint16_t(palette.colours.size());
      palette.colours.push_back(colour);
    }
    previous = colour;
    previousIndex = uint8_t(slots[slot]);
    havePrevious = true;
    palette.indices[i] = previousIndex;
  }
  return palette;
}

std::optional<Palette> paletteOf(const BytePicture& picture) {
  return picture.channels == 4 ? paletteOf<4>(picture) : paletteOf<3>(picture);
}

int bitDepthFor(size_t colours) {
  if (colours <= 2) return 1;
  if (colours <= 4) return 2;
  if (colours <= 16) return 4;
  return 8;
}

struct Output {
  std::vector<uint8_t> bytes;
  char message[256] = "libpng failed";
};

void onError(png_structp png, png_const_charp message) {
  auto* output = static_cast<Output*>(png_get_error_ptr(png));
  std::strncpy(output->message, message, sizeof output->message - 1);
  output->message[sizeof output->message - 1] = '\0';
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void onWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* output = static_cast<Output*>(png_get_io_ptr(png));
  bool grown = true;
  try {
    output->bytes.insert(output->bytes.end(), data, data + length);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  // Outside the handler: png_error does not return.
  if (!grown) png_error(png, "not enough memory for the encoded file");
}

void onFlush(png_structp) {}

// libpng reports errors by longjmp: this function keeps no object with a
// destructor alive across setjmp, and returns false when libpng failed.
bool writeWithLibpng(png_structp png, png_infop info, const BytePicture& picture, int level,
                     Output& output) {
  if (setjmp(png_jmpbuf(png))) return false;
  // Pictures wider or higher than libpng's default limit of a million are
  // still valid PNG files.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_write_fn(png, &output, onWrite, onFlush);
  png_set_compression_level(png, level);
  png_set_compression_buffer_size(png, kIdatBytes);
  png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), 8,
               picture.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t stride = size_t(picture.width) * size_t(picture.channels);
  for (int y = 0; y < picture.height; ++y)
    png_write_row(png, picture.pixels + size_t(y) * stride);
  png_write_end(png, info);
  return true;
}

// RGB and RGBA through libpng, which tries every filter on every row.
std::vector<uint8_t> encodeRgbPng(const BytePicture& picture, int level,
                                  const std::string& path) {
  Output output;
  output.bytes.reserve(size_t(picture.width) * size_t(picture.height) * 2);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &output, onError, onWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    throw FileError(path, "libpng could not start");
  }
  const bool written = writeWithLibpng(png, info, picture, level, output);
  png_destroy_write_struct(&png, &info);
  if (!written) throw FileError(path, output.message);
  return std::move(output.bytes);
}

// Palette PNGs are written here rather than by libpng: with no filtering
// there is nothing to do but pack the indices and compress them, and
// libdeflate compresses the whole frame at once two to three times as fast
// as zlib, into smaller files. The chunks are PNG's plain layout.
class ChunkWriter {
 public:
  explicit ChunkWriter(std::vector<uint8_t>& out) : out_(out) {
    static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out_.insert(out_.end(), kSignature, kSignature + sizeof kSignature);
  }

  void chunk(const char type[4], const uint8_t* data, size_t length) {
    putBigEndian(uint32_t(length));
    const size_t start = out_.size();
    out_.insert(out_.end(), type, type + 4);
    if (length) out_.insert(out_.end(), data, data + length);
    putBigEndian(uint32_t(libdeflate_crc32(0, &out_[start], out_.size() - start)));
  }

  void putBigEndian(uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(uint8_t(value >> shift));
  }

 private:
  std::vector<uint8_t>& out_;
};

// Each row as PNG stores it: filter type 0 (none), then the indices packed
// at `depth` bits, the leftmost pixel in the high bits.
std::vector<uint8_t> scanlinesOf(const Palette& palette, int width, int height, int depth) {
  const size_t rowBytes = (size_t(width) * size_t(depth) + 7) / 8;
  std::vector<uint8_t> lines((rowBytes + 1) * size_t(height), 0);
  const int perByte = 8 / depth;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = &palette.indices[size_t(y) * size_t(width)];
    uint8_t* out = &lines[size_t(y) * (rowBytes + 1) + 1];
    if (depth == 8) {
      std::memcpy(out, in, size_t(width));
      continue;
    }
    for (int x = 0; x < width; ++x)
      out[x / perByte] |= uint8_t(in[x] << (8 - depth * (x % perByte + 1)));
  }
  return lines;
}

std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& data, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  if (!compressor) throw std::bad_alloc();
  std::vector<uint8_t> out;
  try {
    out.resize(libdeflate_zlib_compress_bound(compressor, data.size()));
  } catch (...) {
    libdeflate_free_compressor(compressor);
    throw;
  }
  const size_t size =
      libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size());
  libdeflate_free_compressor(compressor);
  out.resize(size);  // the bound always fits, so size is never 0
  return out;
}

std::vector<uint8_t> encodePalettePng(const Palette& palette, const BytePicture& picture,
                                      int level) {
  const int depth = bitDepthFor(palette.colours.size());
  const std::vector<uint8_t> idat =
      zlibCompress(scanlinesOf(palette, picture.width, picture.height, depth), level);

  std::vector<uint8_t> png;
  png.reserve(idat.size() + 1024);
  ChunkWriter chunks(png);
  uint8_t ihdr[13] = {};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = uint8_t(uint32_t(picture.width) >> (24 - 8 * i));
    ihdr[4 + i] = uint8_t(uint32_t(picture.height) >> (24 - 8 * i));
  }
  ihdr[8] = uint8_t(depth);
  ihdr[9] = 3;  // colour type: palette; compression, filter and interlace 0
  chunks.chunk("IHDR", ihdr, sizeof ihdr);
  std::vector<uint8_t> plte, trns;
  for (uint32_t c : palette.colours) {
    plte.insert(plte.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
    trns.push_back(uint8_t(c >> 24));
  }
  chunks.chunk("PLTE", plte.data(), plte.size());
  // Written whenever the picture has alpha, even all opaque, so that a
  // reader expanding the palette gets RGBA as from an RGBA file.
  if (picture.channels == 4) chunks.chunk("tRNS", trns.data(), trns.size());
  for (size_t at = 0; at < idat.size(); at += kIdatBytes)
    chunks.chunk("IDAT", &idat[at], std::min(kIdatBytes, idat.size() - at));
  chunks.chunk("IEND", nullptr, 0);
  return png;
}

}  // namespace

std::vector<uint8_t> encodePng(const BytePicture& picture, const PngOptions& options,
                               const std::string& path) {
  if (options.type == PngType::exact) {
    const std::optional<Palette> palette = paletteOf(picture);
    if (palette) return encodePalettePng(*palette, picture, options.level);
  }
  return encodeRgbPng(picture, options.level, path);
}

}  // namespace caldric
