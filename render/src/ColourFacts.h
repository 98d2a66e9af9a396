#pragma once

#include <Caldric/Render/Render.h>

#include <memory>
#include <string>

namespace Caldric::Render {

class Picture;

// What the written files say about their colours beside the pixels.
struct ColourFacts {
  // The file's ICC profile, which describes its 8-bit colours; null when it
  // has none, or none that can be used.
  std::shared_ptr<const std::string> iccProfile;
  // The frames are read through the sRGB table, i.e. the file's bytes are
  // taken to be sRGB.
  bool srgbTable = false;
};

// Whether profile can be an ICC profile of RGB colours: at least its 128-byte
// header and tag count, the size it declares being the size it has, the
// profile signature and the RGB colour space. A profile cut short (a file cut
// inside it, or one larger than the reader keeps) fails.
bool isRgbIccProfile(const std::string& profile);

// The facts of an open picture. A profile that fails isRgbIccProfile() is
// left out, with a warning to `warnings`.
ColourFacts colourFactsOf(Picture& picture, const WarningSink& warnings);

}  // namespace Caldric::Render
