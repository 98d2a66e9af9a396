/*
 * Splits an output name into the literal text before and after at most one frame number, and
 * builds file names from the pieces. The order is parse, then forInput with the input's path, then
 * fileFor for each frame; until forInput has run, the literals still hold markers where
 * placeholders stood. holdsInputNames and fillInputNames work on plain text instead and give '#'
 * and '%' no meaning.
 */
#include "OutputPattern.h"

#include <Caldric/Render/Render.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace Caldric::Render {

namespace {

// Also keeps the padded number well inside the 32-character buffer in fileFor.
constexpr int kMaxDigits = 16;

const char* const kFieldHelp = "use a run of # or %0Nd for the frame number";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the printf field starting at text[at] == '%'. Returns the number of
// characters it spans and sets digits; 0 when the field is not one we accept.
size_t readPercentField(const std::string& text, size_t at, int& digits) {
  size_t i = at + 1;
  digits = 0;
  // Leaves digits at 0, which fileFor prints without padding.
  if (i < text.size() && text[i] == 'd') return 2;
  if (i >= text.size() || text[i] != '0') return 0;
  ++i;
  const size_t start = i;
  // Takes two digits at most, so digits cannot overflow: "%04d" gives 4 and spans 5 characters,
  // while "%0123d" stops at the 3 and is refused for lacking its 'd'.
  while (i < text.size() && isDigit(text[i]) && i - start < 2)
    digits = digits * 10 + (text[i++] - '0');
  if (i == start || i >= text.size() || text[i] != 'd') return 0;
  if (digits < 1 || digits > kMaxDigits) return 0;
  return i + 1 - at;
}

// Placeholders stand in the literal parts as a NUL, which no path holds,
// and the placeholder's letter.
struct Placeholder {
  const char* text;
  char mark;
};
constexpr Placeholder kPlaceholders[] = {{"{stem}", 's'}, {"{name}", 'n'}, {"{parent}", 'p'}};

// The position must not lie past the end of text, or compare() throws. A tail shorter than the
// placeholder simply does not match.
const Placeholder* placeholderAt(const std::string& text, size_t at) {
  for (const Placeholder& p : kPlaceholders)
    if (text.compare(at, std::strlen(p.text), p.text) == 0) return &p;
  return nullptr;
}

struct InputNames {
  std::string stem, name, parent;

  explicit InputNames(const std::string& path) {
    // Made absolute so that a bare "a.gif" still has a parent folder to name, and normalized so
    // that ".." is not taken for that folder. For "/in/../shots/a.tar.gif" the name is
    // "a.tar.gif", the stem "a.tar" and the parent "shots".
    const std::filesystem::path absolute = std::filesystem::absolute(path).lexically_normal();
    const std::filesystem::path file = absolute.filename();
    name = file.string();
    stem = file.stem().string();
    parent = absolute.parent_path().filename().string();
  }

  const std::string& of(char mark) const {
    return mark == 's' ? stem : mark == 'n' ? name : parent;
  }
};

std::string filledIn(const std::string& literal, const InputNames& names) {
  std::string out;
  for (size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] != '\0') {
      out += literal[i];
      continue;
    }
    // Steps onto the letter after the NUL, which parse() writes together with it. The name is
    // appended without being scanned again, so a '#' in it stays literal.
    out += names.of(literal[++i]);
  }
  return out;
}

// Works on the text as typed, not on marked literals, so "%%" and "#" come out unchanged.
std::string filledInText(const std::string& text, const InputNames& names) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (const Placeholder* p = placeholderAt(text, i)) {
      out += names.of(p->mark);
      i += std::strlen(p->text);
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

OutputPattern OutputPattern::forInput(const std::string& path) const {
  if (!hasPlaceholders_) return *this;
  const InputNames names(path);
  OutputPattern pattern = *this;
  pattern.text_ = filledInText(text_, names);
  pattern.before_ = filledIn(before_, names);
  pattern.after_ = filledIn(after_, names);
  // A second forInput() then returns the pattern as it is, even if the input's own name contains
  // "{stem}".
  pattern.hasPlaceholders_ = false;
  return pattern;
}

OutputPattern OutputPattern::parse(const std::string& text) {
  OutputPattern pattern;
  pattern.text_ = text;
  // Points at the part that receives literal text: before_ until the frame number is met, after_
  // from then on. "{name}_##%%.png" leaves the mark for the name and "_" in before_, 2 in digits_
  // and "%.png" in after_.
  std::string* literal = &pattern.before_;
  const auto startField = [&](int digits) {
    if (pattern.hasField_) throw std::invalid_argument("holds more than one frame number");
    pattern.hasField_ = true;
    pattern.digits_ = digits;
    literal = &pattern.after_;
  };

  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (const Placeholder* p = placeholderAt(text, i)) {
      *literal += '\0';
      *literal += p->mark;
      pattern.hasPlaceholders_ = true;
      i += std::strlen(p->text);
    } else if (c == '#') {
      size_t run = i;
      while (run < text.size() && text[run] == '#') ++run;
      if (run - i > size_t(kMaxDigits))
        throw std::invalid_argument("frame number of more than " + std::to_string(kMaxDigits) +
                                    " digits");
      startField(int(run - i));
      i = run;
    } else if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
      *literal += '%';
      // Skips both signs, so the second is not read as the start of a field.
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
  // Without a frame number every frame gets the same name.
  if (!hasField_) return before_;
  char number[32];
  // The format is ours; only the width comes from the pattern.
  std::snprintf(number, sizeof number, "%0*d", digits_, frame);
  return before_ + number + after_;
}

OutputPattern parseOutputPattern(const std::string& text) {
  try {
    return OutputPattern::parse(text);
  } catch (const std::invalid_argument& e) {
    throw UsageError(text, e.what());
  }
}

bool holdsInputNames(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (placeholderAt(text, i)) return true;
  return false;
}

std::string fillInputNames(const std::string& pattern, const std::string& path) {
  return filledInText(pattern, InputNames(path));
}

std::string extensionOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  // The dot must come after the name's first character: ".png" has no extension, and neither has
  // "out.d/frame", whose dot belongs to the folder.
  if (dot == std::string::npos || dot <= nameStart) return {};
  std::string extension = path.substr(dot + 1);
  // std::tolower is undefined for negative values, which a plain char can hold for bytes outside
  // ASCII.
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

}  // namespace Caldric::Render
