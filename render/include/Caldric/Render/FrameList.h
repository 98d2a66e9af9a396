#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Export.h"

namespace Caldric::Render {

// The frames a job asks for, in the order it asks for them: a list of
// ranges, each running forwards or backwards. Nothing is expanded, so a range
// of a billion frames costs nothing to hold.
class CALDRIC_RENDER_API FrameList {
 public:
  struct Range {
    int first;
    int last;  // below first for a range that runs backwards
  };

  // Parses "N", "A-B" and comma-separated lists of them. Numbers may carry a
  // leading minus sign ("-3--1"). Throws std::invalid_argument, its what()
  // saying which part is wrong.
  static FrameList parse(const std::string& spec);
  static FrameList range(int first, int last);

  int64_t count() const;
  const std::vector<Range>& ranges() const { return ranges_; }

  // Calls visit(frame) for every frame, in order.
  template <class Visit>
  void forEach(Visit&& visit) const {
    for (const Range& r : ranges_) {
      const int step = r.last >= r.first ? 1 : -1;
      for (int64_t frame = r.first;; frame += step) {
        visit(int(frame));
        if (frame == r.last) break;
      }
    }
  }

 private:
  std::vector<Range> ranges_;
};

}  // namespace Caldric::Render
