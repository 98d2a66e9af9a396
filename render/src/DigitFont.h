#pragma once

#include <string>

namespace Caldric::Render {

// A 3 x 5 pixel bitmap font of the digits and the minus sign, enough to write
// frame numbers without a font library. Glyphs sit one pixel apart.
namespace DigitFont {

constexpr int kGlyphWidth = 3;
constexpr int kGlyphHeight = 5;
constexpr int kSpacing = 1;

// Width of text at scale 1, in pixels; 0 for an empty string.
int textWidth(const std::string& text);

// Whether the pixel at (x, y) of glyph c (y = 0 the top row) is inked. Any
// character other than 0-9 and '-' is blank.
bool inked(char c, int x, int y);

}  // namespace DigitFont

}  // namespace Caldric::Render
