/*
 * Settles which frames a job draws and compares them with the frames the file has. framesOf comes
 * first, since a "first N" list has no ranges for checkFrameRange to look at until it is resolved.
 * The check refuses an oversized request before it gives any warning.
 */
#include "FrameRange.h"

#include <Caldric/Render/Error.h>

#include <algorithm>
#include <cstdint>

namespace Caldric::Render {

namespace {

// The lowest and highest asked-for frames in [low, high], if any.
struct Span {
  // Starts inverted, so the first add() sets both ends. Later adds only widen the span, and gaps
  // between separate ranges are not kept.
  int64_t first = INT64_MAX, last = INT64_MIN;
  bool empty() const { return first > last; }
  void add(int64_t from, int64_t to) {
    if (from > to) return;
    first = std::min(first, from);
    last = std::max(last, to);
  }
};

void warnOutside(const WarningSink& warnings, const std::string& file, const Span& span,
                 const char* where, int frame) {
  // An empty function as the sink means nobody listens, and calling it would throw.
  if (span.empty() || !warnings) return;
  const std::string frames =
      span.first == span.last
          ? "frame " + std::to_string(span.first) + " is "
          : "frames " + std::to_string(span.first) + "-" + std::to_string(span.last) + " are ";
  warnings(file + ": " + frames + where + " frame (" + std::to_string(frame) + ") and repeat" +
           (span.first == span.last ? "s" : "") + " it");
}

}  // namespace

FrameList framesOf(const Picture& picture, const std::optional<FrameList>& asked) {
  if (!asked) return picture.allFrames();
  const FrameList::Range file = picture.allFrames().ranges().front();
  return asked->resolved(file.first, file.last);
}

void checkFrameRange(const Picture& picture, const FrameList& frames, bool force,
                     const WarningSink& warnings) {
  const FrameList::Range file = picture.allFrames().ranges().front();
  const int first = file.first, last = file.last;
  // Counted as at least 1, so the repeat limit never drops to zero.
  const int64_t held = std::max<int64_t>(1, int64_t(last) - first + 1);
  if (frames.count() > TooManyFrames::kMaxRepeats * held && !force)
    throw TooManyFrames(picture.file(), frames.count(), held);
  Span before, past;
  for (const FrameList::Range& r : frames.ranges()) {
    // A range visits low, low + step, ... high, whichever way it runs.
    const int64_t low = std::min(r.first, r.last), high = std::max(r.first, r.last);
    const int64_t step = r.step;
    // The last visited frame before the file: for -5 to 10 by 2 and a first frame of 0, -5 + 4 / 2
    // * 2 = -1. The min keeps a range that ends earlier from being extended.
    if (low < first) before.add(low, std::min(high, low + (first - 1 - low) / step * step));
    // The first visited frame after the file: for 0 to 20 by 4 and a last frame of 9, 0 + 9 / 4 *
    // 4 + 4 = 12. add() ignores the pair if that lies beyond high.
    if (high > last) past.add(low > last ? low : low + (last - low) / step * step + step, high);
  }
  warnOutside(warnings, picture.file(), before, "before the first", first);
  warnOutside(warnings, picture.file(), past, "past the last", last);
}

}  // namespace Caldric::Render
