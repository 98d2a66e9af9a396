#include "PngFile.h"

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

// What libpng is asked to write: the header's fields and the rows.
struct PngPlan {
  int width, height;
  int colourType;
  int bitDepth;
  const uint8_t* rows;  // the first row; one byte a sample, libpng packs lower depths
  size_t stride;
  std::vector<png_color> plte;
  std::vector<png_byte> trns;  // empty: no tRNS chunk
  int filters;
  int level;
};

PngPlan planFor(const BytePicture& picture, const std::optional<Palette>& palette,
                const PngOptions& options) {
  PngPlan plan{picture.width, picture.height, 0, 8, nullptr, 0, {}, {}, 0, options.level};
  if (!palette) {
    plan.colourType = picture.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    plan.rows = picture.pixels;
    plan.stride = size_t(picture.width) * size_t(picture.channels);
    // libpng's choice for RGB: try every filter on every row.
    plan.filters = PNG_ALL_FILTERS;
    return plan;
  }
  plan.colourType = PNG_COLOR_TYPE_PALETTE;
  plan.bitDepth = bitDepthFor(palette->colours.size());
  plan.rows = palette->indices.data();
  plan.stride = size_t(picture.width);
  for (uint32_t c : palette->colours) {
    plan.plte.push_back({png_byte(c), png_byte(c >> 8), png_byte(c >> 16)});
    // Written whenever the picture has alpha, even all opaque, so that a
    // reader expanding the palette gets RGBA as from an RGBA file.
    if (picture.channels == 4) plan.trns.push_back(png_byte(c >> 24));
  }
  // Neighbouring indices are no guide to each other: filtering palette rows
  // costs time and makes them larger.
  plan.filters = PNG_FILTER_NONE;
  return plan;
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
bool writeWithLibpng(png_structp png, png_infop info, const PngPlan& plan, Output& output) {
  if (setjmp(png_jmpbuf(png))) return false;
  // Pictures wider or higher than libpng's default limit of a million are
  // still valid PNG files.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_write_fn(png, &output, onWrite, onFlush);
  png_set_compression_level(png, plan.level);
  png_set_compression_buffer_size(png, kIdatBytes);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, plan.filters);
  png_set_IHDR(png, info, png_uint_32(plan.width), png_uint_32(plan.height), plan.bitDepth,
               plan.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!plan.plte.empty()) png_set_PLTE(png, info, plan.plte.data(), int(plan.plte.size()));
  if (!plan.trns.empty())
    png_set_tRNS(png, info, plan.trns.data(), int(plan.trns.size()), nullptr);
  png_write_info(png, info);
  if (plan.bitDepth < 8) png_set_packing(png);
  for (int y = 0; y < plan.height; ++y)
    png_write_row(png, plan.rows + size_t(y) * plan.stride);
  png_write_end(png, info);
  return true;
}

}  // namespace

std::vector<uint8_t> encodePng(const BytePicture& picture, const PngOptions& options,
                               const std::string& path) {
  std::optional<Palette> palette;
  if (options.type == PngType::exact) palette = paletteOf(picture);
  const PngPlan plan = planFor(picture, palette, options);

  Output output;
  output.bytes.reserve(plan.stride * size_t(plan.height) / 2);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &output, onError, onWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    throw FileError(path, "libpng could not start");
  }
  const bool written = writeWithLibpng(png, info, plan, output);
  png_destroy_write_struct(&png, &info);
  if (!written) throw FileError(path, output.message);
  return std::move(output.bytes);
}

}  // namespace caldric
