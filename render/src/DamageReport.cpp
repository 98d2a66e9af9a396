#include "DamageReport.h"

#include <Caldric/Render/FileFacts.h>

#include <algorithm>

namespace Caldric::Render {

using namespace Caldric::Image;

namespace {

// What the frame shows of a damaged image.
const char* consequenceOf(FrameDamage damage) {
  if (damage == FrameDamage::endsEarly || damage == FrameDamage::corruptCode)
    return "; the rest of the image is not drawn";
  return "; the image is not drawn";
}

}  // namespace

void DamageReport::tell(const std::string& what, const std::string& consequence) {
  if (strict_) throw FileError(picture_.file(), "damaged: " + what);
  if (warnings_) warnings_(picture_.file() + ": " + what + consequence);
}

void DamageReport::checkFile() {
  const FileFacts facts = readFacts(picture_.read(), false);
  for (const DamageEntry& entry : damageEntries(facts, picture_.firstFrame())) {
    if (entry.image) continue;  // told with its frame
    if (std::string(entry.kind) == "more_images")
      tell("only the first " + std::to_string(facts.frames.size()) + " images are read");
    else
      tell(entry.line);
  }
}

void DamageReport::checkFrame(int frame) {
  // A frame outside the file's repeats the nearest: its damage is told once,
  // under the nearest's number.
  Read& read = picture_.read();
  const int shown = std::clamp(frame, read.firstFrame(), read.lastFrame());
  const std::optional<FrameInfo> info = read.frameInfo(shown);
  if (!info || info->damage == FrameDamage::none || !told_.insert(shown).second) return;
  tell("frame " + std::to_string(shown) + ": image " + describe(info->damage) + " at byte " +
           std::to_string(info->damageOffset),
       consequenceOf(info->damage));
}

}  // namespace Caldric::Render
