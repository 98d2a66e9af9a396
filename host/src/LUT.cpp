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

uint8_t LUT::to_byte(Channel z, float v) const {
  const float* t = table(z);
  // Tables rise strictly, so a binary search finds the first entry >= v; the
  // nearer of it and its lower neighbour is the byte.
  int lo = 0, hi = 255;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (t[mid] < v) lo = mid + 1;
    else hi = mid;
  }
  if (lo > 0 && v - t[lo - 1] <= t[lo] - v) return uint8_t(lo - 1);
  return uint8_t(lo);
}

}  // namespace Image
}  // namespace Caldric
