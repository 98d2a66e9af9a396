#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Export.h"

namespace Caldric::Render {

// The frames a job asks for, in the order it asks for them: a list of
// ranges, each running forwards or backwards in steps. Nothing is expanded,
// so a range of a billion frames costs nothing to hold. A list may also ask
// for the first N frames of a file, whatever its numbers: it is resolved
// against the file before use.
class CALDRIC_RENDER_API FrameList {
 public:
  struct Range {
    int first;
    int last;  // below first for a range that runs backwards; always a frame of the range
    int step = 1;
  };

  // Parses "N", "A-B", "A-BxS" (every S-th frame from A towards B) and
  // comma-separated lists of them, or "first-N". Numbers may carry a leading
  // minus sign ("-3--1"). Throws std::invalid_argument, its what() saying
  // which part is wrong.
  static FrameList parse(const std::string& spec);
  static FrameList range(int first, int last);
  // The first `count` frames of the file, or all it holds when fewer.
  static FrameList first(int64_t count);

  // Whether the list is "the first N frames", known only against a file.
  bool relative() const { return firstCount_ > 0; }
  // The list for a file holding frames fileFirst..fileLast.
  FrameList resolved(int fileFirst, int fileLast) const;

  int64_t count() const;
  const std::vector<Range>& ranges() const { return ranges_; }

  // Calls visit(frame) for every frame, in order.
  template <class Visit>
  void forEach(Visit&& visit) const {
    for (const Range& r : ranges_) {
      const int step = r.last >= r.first ? r.step : -r.step;
      for (int64_t frame = r.first;; frame += step) {
        visit(int(frame));
        if (frame == r.last) break;
      }
    }
  }

  // Calls visit(frame, askedAgain) for every frame, in order, askedAgain true
  // when a later frame of the list is the same one (a range never repeats
  // one). Costs time linear in count(); when ranges overlap, also memory for
  // every frame asked for.
  template <class Visit>
  void forEachMarkingRepeats(Visit&& visit) const {
    const std::vector<bool> again = askedAgain();
    if (again.empty()) return forEach([&](int frame) { visit(frame, false); });
    size_t at = 0;
    forEach([&](int frame) { visit(frame, bool(again[at++])); });
  }

  // For every frame in order, whether a later frame of the list is the same
  // one; empty when no two ranges overlap, so none is.
  std::vector<bool> askedAgain() const;

 private:
  std::vector<Range> ranges_;
  int64_t firstCount_ = 0;  // for "first-N": N
};

}  // namespace Caldric::Render
