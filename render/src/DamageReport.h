#pragma once

// Tells of the damage a render or a sheet meets: the file's own once, before
// any frame, and each damaged frame as it is prepared, once. Warned through
// the job's sink; under strict, any of it is a FileError instead, thrown
// before the damaged frame is written.

#include <Caldric/Render/Render.h>

#include <set>
#include <string>

#include "Picture.h"

namespace Caldric::Render {

class DamageReport {
 public:
  DamageReport(Picture& picture, bool strict, const WarningSink& warnings)
      : picture_(picture), strict_(strict), warnings_(warnings) {}

  // The file's own damage: more images than are read, no trailer, bytes
  // after the trailer and whatever else the reader tells of the file.
  void checkFile();
  // A frame just prepared: "frame 7: image ends early at byte 48124; ...".
  void checkFrame(int frame);

 private:
  // Under strict, throws "<file>: damaged: <what>"; else warns what, then
  // what the frame shows of it.
  void tell(const std::string& what, const std::string& consequence = "");

  Picture& picture_;
  bool strict_;
  const WarningSink& warnings_;
  std::set<int> told_;
};

}  // namespace Caldric::Render
