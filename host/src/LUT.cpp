#include "Caldric/Image/LUT.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Caldric {
namespace Image {

namespace {

double srgbToLinear(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The nearest byte by a binary search: tables rise strictly, so it finds the
// first entry >= v, and the nearer of it and its lower neighbour is the byte.
uint8_t nearestByte(const float* t, float v) {
  int lo = 0, hi = 255;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (t[mid] < v)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo > 0 && v - t[lo - 1] <= t[lo] - v) return uint8_t(lo - 1);
  return uint8_t(lo);
}

// Finds a table's own floats without a search: the float's sign, exponent and
// top seven mantissa bits (values 0 to 1 give keys 0 to 0x3f80) point at the
// first entry with those bits, and at most three entries share them.
class TableInverse {
 public:
  explicit TableInverse(const float* table) : table_(table) {
    std::memset(first_, 0, sizeof first_);
    // Tables rise, so going down leaves each key's first entry in place.
    for (int b = 255; b >= 0; --b)
      if (keyOf(table[b]) < kKeys) first_[keyOf(table[b])] = uint8_t(b);
  }

  // The byte whose entry is exactly v, or -1.
  int find(float v) const { return find(first_, table_, v); }

  // Every sample of a span; the byte stores could alias the tables, so they
  // are read through locals.
  void invert(uint8_t* dst, int stride, const float* src, int count) const {
    const uint8_t* first = first_;
    const float* table = table_;
    for (int i = 0; i < count; ++i, dst += stride) {
      const int b = find(first, table, src[i]);
      *dst = b >= 0 ? uint8_t(b) : nearestByte(table, src[i]);
    }
  }

 private:
  static constexpr uint32_t kKeys = 0x3f81;
  static int find(const uint8_t* first, const float* table, float v) {
    const uint32_t key = keyOf(v);
    if (key >= kKeys) return -1;
    const int b = first[key];
    for (int at = b; at < 256 && at <= b + 2; ++at)
      if (table[at] == v) return at;
    return -1;
  }
  static uint32_t keyOf(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits >> 16;
  }

  const float* table_;
  uint8_t first_[kKeys];
};

}  // namespace

LUT::LUT(Lut kind) : kind_(kind) {
  for (int b = 0; b < 256; ++b) {
    double v = b / 255.0;
    linear_[b] = float(v);
    curve_[b] = float(kind == Lut::srgb ? srgbToLinear(v) : v);
  }
}

const LUT& LUT::get(Lut kind) {
  static const LUT linear(Lut::linear);
  static const LUT srgb(Lut::srgb);
  return kind == Lut::srgb ? srgb : linear;
}

const char* LUT::name(Lut kind) { return kind == Lut::srgb ? "srgb" : "linear"; }

const float* LUT::table(Channel z) const {
  return z >= Chan_Red && z <= Chan_Blue ? curve_ : linear_;
}

void LUT::to_float(Channel z, float* dst, const uint8_t* src, const uint8_t* premult, int count,
                   int stride) const {
  const float* t = table(z);
  if (premult) {
    for (int i = 0; i < count; ++i)
      dst[i] = t[src[size_t(i) * stride]] * linear_[premult[size_t(i) * stride]];
    return;
  }
  int i = 0;
#if defined(__SSE2__)
  // Interleaved RGBA, the common case: four samples per step. Each step loads
  // 16 bytes from the first sample on, so it stops while a whole pixel is
  // left after it and never reads past the end of the samples.
  if (stride == 4) {
    if (t == linear_) {
      // byte / 255 as arithmetic; single-precision division rounds every
      // byte to exactly the table's value.
      const __m128i low = _mm_set1_epi32(0xFF);
      const __m128 scale = _mm_set1_ps(255.0f);
      for (; i + 5 <= count; i += 4) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
        const __m128 values = _mm_cvtepi32_ps(_mm_and_si128(bytes, low));
        _mm_storeu_ps(dst + i, _mm_div_ps(values, scale));
      }
    } else {
      // Two pixels a load: the table lookups are what the load ports are for.
      for (; i + 5 <= count; i += 4) {
        uint64_t first, second;
        std::memcpy(&first, src + 4 * i, sizeof first);
        std::memcpy(&second, src + 4 * i + 8, sizeof second);
        _mm_storeu_ps(dst + i, _mm_setr_ps(t[first & 0xFF], t[(first >> 32) & 0xFF],
                                           t[second & 0xFF], t[(second >> 32) & 0xFF]));
      }
    }
  }
#endif
  for (; i < count; ++i) dst[i] = t[src[size_t(i) * stride]];
}

namespace {

// The inverse of each LUT's two tables (the curve, and byte / 255 for alpha),
// made on first use.
const TableInverse& inverseOf(const LUT& lut, Channel z) {
  static const TableInverse inverses[] = {TableInverse(LUT::get(Lut::linear).table(Chan_Red)),
                                          TableInverse(LUT::get(Lut::linear).table(Chan_Alpha)),
                                          TableInverse(LUT::get(Lut::srgb).table(Chan_Red)),
                                          TableInverse(LUT::get(Lut::srgb).table(Chan_Alpha))};
  const bool alphaTable = lut.table(z) == lut.table(Chan_Alpha);
  return inverses[2 * (lut.kind() == Lut::srgb) + alphaTable];
}

}  // namespace

uint8_t LUT::to_byte(Channel z, float v) const {
  const int exact = inverseOf(*this, z).find(v);
  return exact >= 0 ? uint8_t(exact) : nearestByte(table(z), v);
}

void LUT::to_bytes(Channel z, uint8_t* dst, int stride, const float* src, int count) const {
  inverseOf(*this, z).invert(dst, stride, src, count);
}

std::optional<Lut> LUT::named(std::string_view name) {
  for (Lut kind : {Lut::linear, Lut::srgb})
    if (name == LUT::name(kind)) return kind;
  return std::nullopt;
}

}  // namespace Image
}  // namespace Caldric
