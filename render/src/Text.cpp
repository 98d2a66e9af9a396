/*
 * Turns byte strings that may not be valid UTF-8 into text fit for a JSON string or a terminal
 * line. Both public functions walk the input the same way: decodeAt() yields one character, which
 * is copied or escaped as a whole, or length 0, on which one byte is escaped and the walk resumes
 * at the next.
 */
#include "Caldric/Render/Text.h"

#include <cstdint>
#include <cstdio>

namespace Caldric::Render {

namespace {

// One character decoded from UTF-8: its code point and length, or length 0
// where the bytes are not valid UTF-8 (an overlong form, a surrogate, past
// U+10FFFF, a cut sequence or a stray continuation byte).
struct Decoded {
  char32_t code = 0;
  size_t length = 0;
};

// The caller keeps at below bytes.size(), since the lead byte is read unchecked. E2 82 AC, for
// one, starts with 2 and grows to 0x82, then 0x20AC, with length 3.
Decoded decodeAt(std::string_view bytes, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  size_t length = 0;
  char32_t code = 0, least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return {};
  }
  if (at + length > bytes.size()) return {};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // The lead and continuation checks still let some bad forms through: E0 80 80 falls below least,
  // ED A0 80 gives the surrogate U+D800, and F4 90 80 80 gives 0x110000.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, length};
}

std::string hex(const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Characters that move, hide or reorder what a terminal shows.
bool actsOnTerminal(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E ||
         code == 0x200F || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string jsonString(std::string_view bytes) {
  std::string out = "\"";
  for (size_t at = 0; at < bytes.size();) {
    const Decoded decoded = decodeAt(bytes, at);
    if (decoded.length == 0) {
      out += hex("\\udc%02x", static_cast<unsigned char>(bytes[at]));
      ++at;
      continue;
    }
    const char32_t code = decoded.code;
    if (code == '"' || code == '\\')
      out += std::string("\\") + char(code);
    else if (code < 0x20)
      out += hex("\\u%04x", unsigned(code));
    else
      out.append(bytes.substr(at, decoded.length));
    at += decoded.length;
  }
  return out + "\"";
}

std::string terminalText(std::string_view bytes) {
  std::string out;
  for (size_t at = 0; at < bytes.size();) {
    const Decoded decoded = decodeAt(bytes, at);
    if (decoded.length == 0) {
      out += hex("\\x%02x", static_cast<unsigned char>(bytes[at]));
      ++at;
      continue;
    }
    const char32_t code = decoded.code;
    // Tested first, because actsOnTerminal() holds for a newline too and would give \x0a.
    if (code == '\n')
      out += "\\n";
    else if (code < 0x80 && actsOnTerminal(code))
      out += hex("\\x%02x", unsigned(code));
    else if (actsOnTerminal(code))
      out += hex("\\u{%04x}", unsigned(code));
    else
      out.append(bytes.substr(at, decoded.length));
    at += decoded.length;
  }
  return out;
}

}  // namespace Caldric::Render
