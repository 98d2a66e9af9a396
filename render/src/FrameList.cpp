/*
 * Parses frame requests such as "1-10x4,7" or "first-5" and answers questions about them. A list
 * holds either ranges, kept as ends and step and not expanded, or just a count of first frames.
 * Such a count is relative until resolved() turns it into a range, which takes the first and last
 * frame of the file. askedAgain() walks the frames one by one only when the ranges overlap.
 */
#include <Caldric/Render/FrameList.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace Caldric::Render {

namespace {

// The whole text must be a number: "7a", "+7" and " 7" fail. value can change even on failure, as
// "7a" stores 7 before the end is checked.
bool parseNumber(std::string_view text, int& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end;
}

// The last frame a range visits: its end, or the last step before it.
int lastVisited(int first, int last, int step) {
  // Taken in 64 bits because the distance between two ints can exceed an int. For 1-10x4 the span
  // is 9 and the reach 8, so the last frame is 9; for 10-1x4 it is 2. step must be at least 1.
  const int64_t span = std::llabs(int64_t(last) - first);
  const int64_t reach = span - span % step;
  return int(last >= first ? first + reach : first - reach);
}

FrameList::Range parseItem(std::string_view item) {
  const auto bad = [&] {
    return std::invalid_argument("\"" + std::string(item) +
                                 "\" is not a frame number or a range A-B");
  };
  // A dash after the first character separates the two ends; one in front
  // belongs to a negative first number.
  const size_t dash = item.size() > 1 ? item.find('-', 1) : std::string_view::npos;
  FrameList::Range range{};
  if (dash == std::string_view::npos) {
    if (!parseNumber(item, range.first)) throw bad();
    range.last = range.first;
    return range;
  }
  // In "-5--2" the separating dash is at index 2, which leaves "-5" before it and "-2" here.
  std::string_view end = item.substr(dash + 1);
  const size_t x = end.find('x');
  if (x != std::string_view::npos) {
    if (!parseNumber(end.substr(x + 1), range.step) || range.step < 1)
      throw std::invalid_argument("\"" + std::string(item) +
                                  "\": the step after x is a whole number of at least 1");
    end = end.substr(0, x);
  }
  if (!parseNumber(item.substr(0, dash), range.first) || !parseNumber(end, range.last)) throw bad();
  // Storing the frame really reached keeps the spans tight: "1-10x4,10" does not count as
  // overlapping, since the first range ends at 9.
  range.last = lastVisited(range.first, range.last, range.step);
  return range;
}

constexpr std::string_view kFirst = "first-";

struct Span {
  int64_t low, high;
};

std::vector<Span> spansOf(const std::vector<FrameList::Range>& ranges) {
  std::vector<Span> spans;
  spans.reserve(ranges.size());
  for (const FrameList::Range& r : ranges)
    spans.push_back({std::min(r.first, r.last), std::max(r.first, r.last)});
  return spans;
}

// Whether two ranges share a span of frames (whether they share a frame
// their steps tell): sorting costs the ranges, not the frames.
bool overlapping(std::vector<Span> spans) {
  // Once sorted by low end, comparing neighbours is enough: if a span reaches any later one, it
  // also reaches the next. Ends are inclusive, so 1-5 and 5-9 overlap.
  std::sort(spans.begin(), spans.end(), [](Span a, Span b) { return a.low < b.low; });
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].low <= spans[i - 1].high) return true;
  return false;
}

// For every place in the walk, whether a later one asks for its frame;
// lastOf(frame) is where the last request for a frame is kept.
template <class Walk, class LastOf>
std::vector<bool> markRepeats(Walk&& walk, int64_t count, LastOf&& lastOf) {
  // The first walk leaves each frame's last place, the second marks the places that differ from
  // it. Frames 3, 5, 3 give true, false, false. Both walks must visit the same frames in the same
  // order, count of them.
  int64_t at = 0;
  walk([&](int frame) { lastOf(frame) = at++; });
  std::vector<bool> again(size_t(count), false);
  at = 0;
  walk([&](int frame) {
    again[size_t(at)] = lastOf(frame) != at;
    ++at;
  });
  return again;
}

}  // namespace

FrameList FrameList::parse(const std::string& spec) {
  if (spec.empty()) throw std::invalid_argument("no frames given");
  if (spec.compare(0, kFirst.size(), kFirst) == 0) {
    const std::string_view count = std::string_view(spec).substr(kFirst.size());
    if (count.find(',') != std::string_view::npos)
      throw std::invalid_argument("\"" + spec +
                                  "\": first-N stands alone, not in a list with other frames");
    int value = 0;
    if (parseNumber(count, value) && value >= 1) return first(value);
    // Parsed again in 64 bits only to choose the message: 3000000000 is told the upper limit,
    // while 0, -3 or "abc" is told the lower. For digits too many even for int64_t, from_chars
    // still moves stop past them, so they count as too large.
    int64_t wide = 0;
    const auto [stop, error] = std::from_chars(count.data(), count.data() + count.size(), wide);
    if (!count.empty() && stop == count.data() + count.size() && count[0] != '-' &&
        (error == std::errc::result_out_of_range || wide > INT32_MAX))
      throw std::invalid_argument("\"" + spec + "\": first-N takes a count of at most " +
                                  std::to_string(INT32_MAX));
    throw std::invalid_argument("\"" + spec + "\": first-N takes a count of at least 1");
  }
  FrameList list;
  std::string_view rest(spec);
  for (;;) {
    const size_t comma = rest.find(',');
    // Without a comma, npos makes substr() take all that is left. An empty item, as in "1,,2" or
    // after a trailing comma, reaches parseItem() and throws.
    list.ranges_.push_back(parseItem(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return list;
}

FrameList FrameList::range(int first, int last) {
  FrameList list;
  list.ranges_.push_back({first, last});
  return list;
}

FrameList FrameList::first(int64_t count) {
  if (count < 1) throw std::invalid_argument("the first 0 frames: nothing to do");
  FrameList list;
  list.firstCount_ = count;
  return list;
}

FrameList FrameList::resolved(int fileFirst, int fileLast) const {
  if (!relative()) return *this;
  // At least 1, so a file without frames, whose last is below its first, still gives a range of
  // one frame. With frames 1 to 4, first-10 becomes 1-4.
  const int64_t held = std::max<int64_t>(1, int64_t(fileLast) - fileFirst + 1);
  return range(fileFirst, int(fileFirst + std::min(firstCount_, held) - 1));
}

std::vector<bool> FrameList::askedAgain() const {
  const std::vector<Span> spans = spansOf(ranges_);
  // An empty result means no frame is asked for twice. Ranges that overlap but whose steps miss
  // each other, such as 1-9x2 and 2-10x2, pass this test and give a vector of false.
  if (relative() || !overlapping(spans)) return {};
  int64_t low = spans.front().low, high = spans.front().high;
  for (const Span& span : spans) {
    low = std::min(low, span.low);
    high = std::max(high, span.high);
  }
  const auto walk = [&](auto&& visit) { forEach(visit); };
  // A table over the frames' span when that is not much larger than the
  // walk, else a hash map.
  if (high - low < 4 * count()) {
    // Subtracting low lets negative frames index the table. Entries for frames the walk skips are
    // never read.
    std::vector<int64_t> last(size_t(high - low + 1));
    return markRepeats(walk, count(),
                       [&](int frame) -> int64_t& { return last[size_t(frame - low)]; });
  }
  // "1,1000000,1" comes here: its span of 999999 is far above four times its 3 places.
  std::unordered_map<int, int64_t> last;
  last.reserve(size_t(count()));
  return markRepeats(walk, count(), [&](int frame) -> int64_t& { return last[frame]; });
}

// Counts places in the walk, so a frame asked for twice counts twice. A relative list gives the
// number asked for, which may be more than the file holds.
int64_t FrameList::count() const {
  if (relative()) return firstCount_;
  int64_t total = 0;
  for (const Range& r : ranges_) total += std::llabs(int64_t(r.last) - r.first) / r.step + 1;
  return total;
}

}  // namespace Caldric::Render
