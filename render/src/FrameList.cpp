#include <Caldric/Render/FrameList.h>

#include <charconv>
#include <stdexcept>
#include <string_view>

namespace Caldric::Render {

namespace {

bool parseNumber(std::string_view text, int& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end;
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
  if (!parseNumber(item.substr(0, dash), range.first) ||
      !parseNumber(item.substr(dash + 1), range.last))
    throw bad();
  return range;
}

}  // namespace

FrameList FrameList::parse(const std::string& spec) {
  if (spec.empty()) throw std::invalid_argument("no frames given");
  FrameList list;
  std::string_view rest(spec);
  for (;;) {
    const size_t comma = rest.find(',');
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

int64_t FrameList::count() const {
  int64_t total = 0;
  for (const Range& r : ranges_)
    total += (r.last >= r.first ? int64_t(r.last) - r.first : int64_t(r.first) - r.last) + 1;
  return total;
}

}  // namespace Caldric::Render
