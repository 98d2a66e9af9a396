#include "DamageReport.h"

#include <Caldric/Render/FileFacts.h>

#include <algorithm>

namespace Caldric::Render {

using namespace Caldric::Image;

namespace {

// What the frame shows of a damaged image.
const char* consequence(FrameDamage damage) {
  if (damage == FrameDamage::endsEarly || damage == FrameDamage::corruptCode)
    return "; the rest of the image is not drawn";
  return "; the image is not drawn";
}

}  // namespace

void DamageReport::tell(const std::string& what) {
  if (strict_) throw FileError(picture_.file(), what + " (damage is an error under strict)");
  if (warnings_) warnings_(picture_.file() + ": " + what);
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
  // A frame outside the file's repeats the nearest, and shows its damage.
  Read& read = picture_.read();
  const int shown = std::clamp(frame, read.firstFrame(), read.lastFrame());
  const std::optional<FrameInfo> info = read.frameInfo(shown);
  if (!info || info->damage == FrameDamage::none || !told_.insert(frame).second) return;
  tell("frame " + std::to_string(frame) + ": image " + describe(info->damage) + " at byte " +
       std::to_string(info->damageOffset) + consequence(info->damage));
}

}  // namespace Caldric::Render
