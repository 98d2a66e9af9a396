#pragma once

#include <string>

namespace Caldric::Render {

// An output file name that holds the frame number: a run of '#' (as many
// digits, zero-padded), or "%d" / "%0Nd" as printf writes them. "%%" stands for
// a percent sign. A name may also hold no frame number at all.
class OutputPattern {
 public:
  // Throws std::invalid_argument for a stray '%' or a second frame number.
  static OutputPattern parse(const std::string& text);

  const std::string& text() const { return text_; }
  bool hasFrameNumber() const { return hasField_; }
  std::string fileFor(int frame) const;

 private:
  std::string text_;
  std::string before_;  // literal text before the frame number, or all of it
  std::string after_;
  bool hasField_ = false;
  int digits_ = 0;  // zero-padded width; 0 for plain "%d"
};

// The extension of a file name's last component, lower-cased: "png" for
// "out/Frame.0001.PNG"; empty when it has none.
std::string extensionOf(const std::string& path);

}  // namespace Caldric::Render
