#include "PngFile.h"

#include <Caldric/Render/Error.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

namespace Caldric::Render {

namespace {

constexpr int kMaxPaletteColours = 256;
// Large IDAT chunks mean few chunk headers and CRCs; readers take any size.
constexpr size_t kIdatBytes = size_t(1) << 20;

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
// largest palette keeps the probes short. (Checking the previous pixel's
// colour first was slower: on dithered pictures the branch is a coin toss.)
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
  for (size_t i = 0; i < count; ++i) {
    const uint32_t colour = pixelAt<Channels>(picture.pixels, i);
    size_t slot = (colour * 2654435761u) >> 22;  // 10 bits: kSlots entries
    while (slots[slot] != kEmpty && keys[slot] != colour) slot = (slot + 1) % kSlots;
    if (slots[slot] == kEmpty) {
      if (palette.colours.size() == kMaxPaletteColours) return std::nullopt;
      keys[slot] = colour;
      slots[slot] = uint16_t(palette.colours.size());
      palette.colours.push_back(colour);
    }
    palette.indices[i] = uint8_t(slots[slot]);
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

// PNG's plain layout: the signature, then chunks of a big-endian length,
// a type, the data and a CRC of type and data.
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

// Rows as PNG stores them, each after its filter type byte. No row is
// filtered: a GIF's colours are dithered or flat, and on the benchmark
// inputs filtering made RGB files twice the size and a quarter slower;
// filtering palette indices makes no sense at all.
//
// Palette indices are packed at `depth` bits, the leftmost pixel in the high
// bits; RGB and RGBA rows are the picture's bytes as they are.
std::vector<uint8_t> scanlinesOf(const uint8_t* rows, int width, int height, int bitsPerPixel) {
  const size_t rowBytes = (size_t(width) * size_t(bitsPerPixel) + 7) / 8;
  std::vector<uint8_t> lines((rowBytes + 1) * size_t(height), 0);
  for (int y = 0; y < height; ++y) {
    uint8_t* out = &lines[size_t(y) * (rowBytes + 1) + 1];
    if (bitsPerPixel >= 8) {
      std::memcpy(out, rows + size_t(y) * rowBytes, rowBytes);
      continue;
    }
    const uint8_t* in = rows + size_t(y) * size_t(width);
    const int perByte = 8 / bitsPerPixel;
    for (int x = 0; x < width; ++x)
      out[x / perByte] |= uint8_t(in[x] << (8 - bitsPerPixel * (x % perByte + 1)));
  }
  return lines;
}

// Appends data, zlib-compressed, to out.
void zlibCompressInto(const void* data, size_t size, int level, std::vector<uint8_t>& out) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  if (!compressor) throw std::bad_alloc();
  const size_t start = out.size();
  try {
    out.resize(start + libdeflate_zlib_compress_bound(compressor, size));
  } catch (...) {
    libdeflate_free_compressor(compressor);
    throw;
  }
  const size_t written =
      libdeflate_zlib_compress(compressor, data, size, out.data() + start, out.size() - start);
  libdeflate_free_compressor(compressor);
  out.resize(start + written);  // the bound always fits, so written is never 0
}

std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& data, int level) {
  std::vector<uint8_t> out;
  zlibCompressInto(data.data(), data.size(), level, out);
  return out;
}

// The iCCP chunk's data: a Latin-1 name of 1 to 79 bytes, a 0 after it,
// compression method 0 (zlib) and the compressed profile.
constexpr char kIccProfileName[] = "ICC Profile";
constexpr uint8_t kZlibMethod = 0;
// The sRGB chunk's rendering intent: perceptual, as for pictures.
constexpr uint8_t kPerceptualIntent = 0;

// What the header says and the chunks before the pixels hold.
struct PngLayout {
  int depth = 8;
  int colourType = 2;               // 2 RGB, 3 palette, 6 RGBA
  std::vector<uint8_t> plte, trns;  // empty: no such chunk
};

PngLayout paletteLayout(const Palette& palette, bool alpha) {
  PngLayout layout;
  layout.depth = bitDepthFor(palette.colours.size());
  layout.colourType = 3;
  for (uint32_t c : palette.colours) {
    layout.plte.insert(layout.plte.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
    // Written whenever the picture has alpha, even all opaque, so that a
    // reader expanding the palette gets RGBA as from an RGBA file.
    if (alpha) layout.trns.push_back(uint8_t(c >> 24));
  }
  return layout;
}

std::vector<uint8_t> pngFile(const PngLayout& layout, const PngOptions& options, int width,
                             int height, const std::vector<uint8_t>& idat) {
  const size_t iccBytes = options.iccChunk ? options.iccChunk->size() : 0;
  std::vector<uint8_t> png;
  png.reserve(idat.size() + layout.plte.size() + layout.trns.size() + iccBytes + 256);
  ChunkWriter chunks(png);
  uint8_t ihdr[13] = {};  // compression, filter method and interlace 0
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = uint8_t(uint32_t(width) >> (24 - 8 * i));
    ihdr[4 + i] = uint8_t(uint32_t(height) >> (24 - 8 * i));
  }
  ihdr[8] = uint8_t(layout.depth);
  ihdr[9] = uint8_t(layout.colourType);
  chunks.chunk("IHDR", ihdr, sizeof ihdr);
  // Either, never both, and before the palette.
  if (options.iccChunk)
    chunks.chunk("iCCP", options.iccChunk->data(), iccBytes);
  else if (options.srgb)
    chunks.chunk("sRGB", &kPerceptualIntent, 1);
  if (!layout.plte.empty()) chunks.chunk("PLTE", layout.plte.data(), layout.plte.size());
  if (!layout.trns.empty()) chunks.chunk("tRNS", layout.trns.data(), layout.trns.size());
  for (size_t at = 0; at < idat.size(); at += kIdatBytes)
    chunks.chunk("IDAT", &idat[at], std::min(kIdatBytes, idat.size() - at));
  chunks.chunk("IEND", nullptr, 0);
  return png;
}

}  // namespace

// libdeflate compresses the whole picture in one call, two to three times as
// fast as zlib through libpng and into smaller files, so the chunks are
// written here; with no filtering there is nothing else to do.
std::vector<uint8_t> encodePng(const BytePicture& picture, const PngOptions& options) {
  if (options.type == PngType::exact) {
    const std::optional<Palette> palette = paletteOf(picture);
    if (palette) {
      const PngLayout layout = paletteLayout(*palette, picture.channels == 4);
      return pngFile(layout, options, picture.width, picture.height,
                     zlibCompress(scanlinesOf(palette->indices.data(), picture.width,
                                              picture.height, layout.depth),
                                  options.level));
    }
  }
  PngLayout layout;
  layout.colourType = picture.channels == 4 ? 6 : 2;
  return pngFile(
      layout, options, picture.width, picture.height,
      zlibCompress(scanlinesOf(picture.pixels, picture.width, picture.height, 8 * picture.channels),
                   options.level));
}

void describeColours(PngOptions& options, const ColourFacts& colours) {
  options.iccChunk = nullptr;
  options.srgb = false;
  if (!colours.iccProfile) {
    options.srgb = colours.srgbTable;
    return;
  }
  auto chunk = std::make_shared<std::vector<uint8_t>>(
      kIccProfileName, kIccProfileName + sizeof kIccProfileName);  // with its 0
  chunk->push_back(kZlibMethod);
  const std::string& profile = *colours.iccProfile;
  zlibCompressInto(profile.data(), profile.size(), options.level, *chunk);
  options.iccChunk = std::move(chunk);
}

PngOptions pngOptionsFor(const std::string& output, const std::optional<std::string>& compression,
                         PngType type) {
  PngOptions options;
  options.type = type;
  if (!compression) return options;
  if (compression->size() != 1 || (*compression)[0] < '0' || (*compression)[0] > '9')
    throw UsageError(output, {Setting::compression, " for PNG is a zlib level from 0 to 9, not \"" +
                                                        *compression + "\""});
  options.level = (*compression)[0] - '0';
  return options;
}

}  // namespace Caldric::Render
