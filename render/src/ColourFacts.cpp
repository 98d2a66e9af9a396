#include "ColourFacts.h"

#include <Caldric/Image/LUT.h>
#include <Caldric/Image/Names.h>

#include <cstdint>

#include "Picture.h"

namespace Caldric::Render {

namespace {

// The ICC profile header: a big-endian size first, the data colour space at
// 16 and the signature "acsp" at 36; the tag count follows the 128 bytes.
constexpr size_t kIccHeaderBytes = 128 + 4;
constexpr size_t kIccColourSpaceAt = 16;
constexpr size_t kIccSignatureAt = 36;

uint32_t bigEndianAt(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  // Without the uint8_t cast a byte of 0x80 or more could sign-extend over the higher bytes. 00 00
  // 0C 48 gives 3144.
  for (size_t i = 0; i < 4; ++i) value = value << 8 | uint8_t(bytes[at + i]);
  return value;
}

}  // namespace

bool isRgbIccProfile(const std::string& profile) {
  // The length test must come first: it keeps the reads at 0, 16 and 36 inside the string.
  return profile.size() >= kIccHeaderBytes && bigEndianAt(profile, 0) == profile.size() &&
         profile.compare(kIccColourSpaceAt, 4, "RGB ") == 0 &&
         profile.compare(kIccSignatureAt, 4, "acsp") == 0;
}

ColourFacts colourFactsOf(Picture& picture, const WarningSink& warnings) {
  ColourFacts facts;
  facts.srgbTable = picture.lut() == Caldric::Image::Lut::srgb;
  const auto& items = picture.metaData().items();
  const auto found = items.find(Caldric::Image::Names::kIccProfile);
  if (found == items.end()) return facts;
  if (!isRgbIccProfile(found->second)) {
    // The files then say what they say without a profile: PNG files read
    // through the sRGB table still get their sRGB chunk.
    if (warnings)
      warnings(picture.file() + ": its ICC profile (" + std::to_string(found->second.size()) +
               " bytes) is not a whole profile of RGB colours: the files written get no profile" +
               (facts.srgbTable ? ", and PNG files say sRGB as for a file without one" : ""));
    return facts;
  }
  facts.iccProfile = std::make_shared<const std::string>(found->second);
  return facts;
}

}  // namespace Caldric::Render
