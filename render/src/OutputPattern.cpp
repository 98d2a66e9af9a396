#include "OutputPattern.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace Caldric::Render {

namespace {

constexpr int kMaxDigits = 16;

const char* const kFieldHelp = "use a run of # or %0Nd for the frame number";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the printf field starting at text[at] == '%'. Returns the number of
// characters it spans and sets digits; 0 when the field is not one we accept.
size_t readPercentField(const std::string& text, size_t at, int& digits) {
  size_t i = at + 1;
  digits = 0;
  if (i < text.size() && text[i] == 'd') return 2;
  if (i >= text.size() || text[i] != '0') return 0;
  ++i;
  const size_t start = i;
  while (i < text.size() && isDigit(text[i]) && i - start < 2)
    digits = digits * 10 + (text[i++] - '0');
  if (i == start || i >= text.size() || text[i] != 'd') return 0;
  if (digits < 1 || digits > kMaxDigits) return 0;
  return i + 1 - at;
}

}  // namespace

OutputPattern OutputPattern::parse(const std::string& text) {
  OutputPattern pattern;
  pattern.text_ = text;
  std::string* literal = &pattern.before_;
  const auto startField = [&](int digits) {
    if (pattern.hasField_) throw std::invalid_argument("holds more than one frame number");
    pattern.hasField_ = true;
    pattern.digits_ = digits;
    literal = &pattern.after_;
  };

  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '#') {
      size_t run = i;
      while (run < text.size() && text[run] == '#') ++run;
      if (run - i > size_t(kMaxDigits))
        throw std::invalid_argument("frame number of more than " + std::to_string(kMaxDigits) +
                                    " digits");
      startField(int(run - i));
      i = run;
    } else if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
      *literal += '%';
      i += 2;
    } else if (c == '%') {
      int digits = 0;
      const size_t length = readPercentField(text, i, digits);
      if (length == 0)
        throw std::invalid_argument(std::string("has a stray '%': ") + kFieldHelp +
                                    ", and %% for a percent sign");
      startField(digits);
      i += length;
    } else {
      *literal += c;
      ++i;
    }
  }
  return pattern;
}

std::string OutputPattern::fileFor(int frame) const {
  if (!hasField_) return before_;
  char number[32];
  // The format is ours; only the width comes from the pattern.
  std::snprintf(number, sizeof number, "%0*d", digits_, frame);
  return before_ + number + after_;
}

std::string extensionOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= nameStart) return {};
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

}  // namespace Caldric::Render
