#include "DigitFont.h"

#include <cstdint>

namespace Caldric::Render {
namespace DigitFont {

namespace {

// Five rows of three bits each, the top row in the highest bits; within a row
// the leftmost pixel is the highest bit.
constexpr uint16_t glyph(int r0, int r1, int r2, int r3, int r4) {
  return uint16_t(r0 << 12 | r1 << 9 | r2 << 6 | r3 << 3 | r4);
}

constexpr uint16_t kDigits[10] = {
    glyph(0b111, 0b101, 0b101, 0b101, 0b111),  // 0
    glyph(0b010, 0b110, 0b010, 0b010, 0b111),  // 1
    glyph(0b111, 0b001, 0b111, 0b100, 0b111),  // 2
    glyph(0b111, 0b001, 0b111, 0b001, 0b111),  // 3
    glyph(0b101, 0b101, 0b111, 0b001, 0b001),  // 4
    glyph(0b111, 0b100, 0b111, 0b001, 0b111),  // 5
    glyph(0b111, 0b100, 0b111, 0b101, 0b111),  // 6
    glyph(0b111, 0b001, 0b001, 0b001, 0b001),  // 7
    glyph(0b111, 0b101, 0b111, 0b101, 0b111),  // 8
    glyph(0b111, 0b101, 0b111, 0b001, 0b111),  // 9
};
constexpr uint16_t kMinus = glyph(0b000, 0b000, 0b111, 0b000, 0b000);

uint16_t bitsOf(char c) {
  if (c >= '0' && c <= '9') return kDigits[c - '0'];
  if (c == '-') return kMinus;
  return 0;
}

}  // namespace

int textWidth(const std::string& text) {
  if (text.empty()) return 0;
  return int(text.size()) * (kGlyphWidth + kSpacing) - kSpacing;
}

bool inked(char c, int x, int y) {
  if (x < 0 || x >= kGlyphWidth || y < 0 || y >= kGlyphHeight) return false;
  const int bit = (kGlyphHeight - 1 - y) * kGlyphWidth + (kGlyphWidth - 1 - x);
  return (bitsOf(c) >> bit) & 1;
}

}  // namespace DigitFont
}  // namespace Caldric::Render
