#pragma once

#include <string>

namespace Caldric::Render {

// An output file name that holds the frame number: a run of '#' (as many
// digits, zero-padded), or "%d" / "%0Nd" as printf writes them. "%%" stands for
// a percent sign. A name may also hold no frame number at all. {stem}, {name}
// and {parent} stand for the input's name without its extension, its whole
// name and the name of the folder holding it; they are filled in literally,
// so a '#' or '%' in them is part of the name.
class OutputPattern {
 public:
  // Throws std::invalid_argument for a stray '%' or a second frame number.
  static OutputPattern parse(const std::string& text);

  // The text, with placeholders filled in once forInput() was called.
  const std::string& text() const { return text_; }
  bool hasFrameNumber() const { return hasField_; }
  bool hasPlaceholders() const { return hasPlaceholders_; }
  // This pattern with the placeholders filled in for the input at path.
  OutputPattern forInput(const std::string& path) const;
  std::string fileFor(int frame) const;

 private:
  std::string text_;
  std::string before_;  // literal text before the frame number, or all of it
  std::string after_;
  bool hasField_ = false;
  bool hasPlaceholders_ = false;
  int digits_ = 0;  // zero-padded width; 0 for plain "%d"
};

// The refusal of {stem}, {name} and {parent} for an input that has no name
// of its own (a descriptor), followed by what stands for it.
inline const std::string kNamesNeedAFile =
    "{stem}, {name} and {parent} need an input file with a name, not ";

// OutputPattern::parse, its complaint thrown as UsageError naming the pattern.
OutputPattern parseOutputPattern(const std::string& text);

// Whether text holds {stem}, {name} or {parent}.
bool holdsInputNames(const std::string& text);

// The extension of a file name's last component, lower-cased: "png" for
// "out/Frame.0001.PNG"; empty when it has none.
std::string extensionOf(const std::string& path);

}  // namespace Caldric::Render
