/*
 * Collects what the reader knows of a file into a FileFacts and puts it into words. readFacts() is
 * the step that needs the open reader; timingLine(), damageEntries() and damageLines() work from
 * the collected facts alone. Those three take the number of the file's first frame, because
 * facts.frames is indexed from 0 and the text shows the file's own numbering. The suggestion
 * functions stand apart and pick entries out of the metadata by the prefix of their keys.
 */
#include "Caldric/Render/FileFacts.h"

#include <Caldric/Image/Names.h>

#include <cstdio>

namespace Caldric::Render {

using namespace Caldric::Image;

namespace {

constexpr int kShownDelayRuns = 4;  // runs of equal delays the timing line names

std::optional<std::string> item(const MetaData::Bundle::Items& items, const std::string& key) {
  const auto found = items.find(key);
  if (found == items.end()) return std::nullopt;
  return found->second;
}

std::string frames(int first, int last) {
  return first == last ? "frame " + std::to_string(first)
                       : "frames " + std::to_string(first) + "-" + std::to_string(last);
}

// 999 gives "999 ms" and 1460 gives "1.5 s". Even the largest int64_t has only 16 digits before
// the point here, so the text fits the buffer.
std::string seconds(int64_t ms) {
  if (ms < 1000) return std::to_string(ms) + " ms";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", double(ms) / 1000.0);
  return text;
}

}  // namespace

std::vector<FrameField> frameFields(const FrameInfo& frame) {
  // Turns the value that stands for absence into an empty optional: a transparent index of -1 has
  // no value, while index 0 is a real one and is kept.
  const auto unless = [](int value, int none) {
    return value == none ? std::optional<int64_t>() : std::optional<int64_t>(value);
  };
  // Delays are held in hundredths of a second, so 7 becomes 70 ms.
  return {{"delay_ms", int64_t(frame.delay) * 10},
          {"disposal", frame.disposal},
          {"left", frame.left},
          {"top", frame.top},
          {"width", frame.width},
          {"height", frame.height},
          {"interlaced", int64_t(frame.interlaced), true},
          {"transparent_index", unless(frame.transparentIndex, -1)},
          {"local_table_size", unless(frame.localTableSize, 0)},
          {"offset", frame.offset}};
}

int64_t FileFacts::durationMs() const {
  int64_t total = 0;
  for (const FrameInfo& frame : frames) total += int64_t(frame.delay) * 10;
  return total;
}

FileFacts readFacts(Read& read, bool decode) {
  FileFacts facts;
  // All frames are prepared before the first frameInfo() call below, so the facts are those the
  // reader gives after decoding.
  if (decode && read.hasImage())
    for (int frame = read.firstFrame(); frame <= read.lastFrame(); ++frame)
      read.prepareFrame(frame);
  for (int frame = read.firstFrame(); frame <= read.lastFrame(); ++frame) {
    const std::optional<FrameInfo> info = read.frameInfo(frame);
    if (!info) {
      // The frames are all or nothing: entry i must be frame firstFrame + i for the numbers in the
      // timing and damage lines to hold, and a gap would shift them.
      facts.frames.clear();
      break;
    }
    facts.frames.push_back(*info);
  }
  const MetaData::Bundle::Items& items = read.metaData().items();
  if (const auto loop = item(items, Names::kLoopCount)) facts.loop = std::stoi(*loop);
  // Comments are numbered from 1 without gaps; the first missing number ends the search.
  for (int n = 1;; ++n) {
    const auto text = item(items, Names::commentKey(n));
    if (!text) break;
    facts.comments.push_back(*text);
  }
  facts.iccProfile = item(items, Names::kIccProfile);
  if (const auto bytes = item(items, Names::kTrailingBytes))
    facts.trailingBytes = std::stoll(*bytes);
  facts.moreImages = items.count(Names::kMoreImages) > 0;
  if (const auto end = item(items, Names::kNoTrailer)) facts.noTrailer = std::stoll(*end);
  if (const auto end = item(items, Names::kCutInScreen)) facts.cutInScreen = std::stoll(*end);
  if (const auto end = item(items, Names::kCutInGlobalTable))
    facts.cutInGlobalTable = std::stoll(*end);
  if (const auto at = item(items, Names::kStrayBytes)) facts.strayBytes = std::stoll(*at);
  return facts;
}

// Neighbouring frames with equal delays form one run. Delays of 10, 10, 10 and 5 with firstFrame 1
// and a loop of 0 give "delays 100 ms (frames 1-3), 50 ms (frame 4); loops forever; 350 ms per
// loop".
std::string timingLine(const FileFacts& facts, int firstFrame) {
  std::string line = "delays ";
  const std::vector<FrameInfo>& all = facts.frames;
  int runs = 0;
  for (size_t start = 0; start < all.size();) {
    size_t end = start + 1;
    while (end < all.size() && all[end].delay == all[start].delay) ++end;
    // Runs after the fourth are named by their frames only: ten frames numbered from 1 whose
    // delays all differ from their neighbours' end in ", ... frames 5-10".
    if (runs == kShownDelayRuns) {
      line += ", ... " + frames(firstFrame + int(start), firstFrame + int(all.size()) - 1);
      break;
    }
    line += (runs ? ", " : "") + std::to_string(all[start].delay * 10) + " ms (" +
            frames(firstFrame + int(start), firstFrame + int(end) - 1) + ")";
    ++runs;
    start = end;
  }
  if (!facts.loop)
    line += "; no loop count (plays once)";
  else if (*facts.loop == 0)
    line += "; loops forever";
  else
    line += "; loop count " + std::to_string(*facts.loop);
  return line + "; " + seconds(facts.durationMs()) + " per loop";
}

// An entry whose first field is empty concerns the file as a whole. DamageReport::checkFile()
// tells only those and leaves entries with an image number to checkFrame().
std::vector<DamageEntry> damageEntries(const FileFacts& facts, int firstFrame) {
  std::vector<DamageEntry> entries;
  // A negative offset means the damage was not met; 0 is a real position and is reported.
  const auto atByte = [&entries](int64_t offset, const char* kind, const std::string& what) {
    if (offset >= 0)
      entries.push_back(
          {std::nullopt, kind, offset, std::nullopt, what + " at byte " + std::to_string(offset)});
  };
  atByte(facts.cutInScreen, "cut_in_screen", "the file ends inside its screen descriptor");
  atByte(facts.cutInGlobalTable, "cut_in_global_table",
         "the file ends inside its global colour table");
  for (size_t i = 0; i < facts.frames.size(); ++i) {
    const FrameInfo& frame = facts.frames[i];
    if (frame.damage == FrameDamage::none) continue;
    const int image = firstFrame + int(i);
    entries.push_back({image, damageName(frame.damage), frame.damageOffset, std::nullopt,
                       "image " + std::to_string(image) + " " + describe(frame.damage) +
                           " at byte " + std::to_string(frame.damageOffset)});
  }
  // DamageReport::checkFile() compares this kind as text to word it differently, so the two must
  // change together.
  if (facts.moreImages)
    entries.push_back({std::nullopt, "more_images", std::nullopt, std::nullopt,
                       "more images than the " + std::to_string(facts.frames.size()) + " read"});
  atByte(facts.strayBytes, "stray_bytes", "bytes that start no block");
  atByte(facts.noTrailer, "no_trailer", "the file ends without its trailer");
  if (facts.trailingBytes > 0)
    entries.push_back({std::nullopt, "trailing_bytes", std::nullopt, facts.trailingBytes,
                       std::to_string(facts.trailingBytes) + " bytes after the trailer"});
  return entries;
}

std::vector<std::string> damageLines(const FileFacts& facts, int firstFrame) {
  std::vector<std::string> lines;
  for (const DamageEntry& entry : damageEntries(facts, firstFrame)) lines.push_back(entry.line);
  return lines;
}

std::optional<std::string> suggestedHint(const std::string& key) {
  const std::string prefix = Names::kSuggestPrefix;
  // A key shorter than the prefix never matches, so substr() stays in range; a key equal to the
  // prefix gives an empty hint, not nullopt.
  if (key.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return key.substr(prefix.size());
}

Suggestions suggestionsIn(const MetaData::Bundle& metaData) {
  Suggestions found;
  for (const auto& [key, value] : metaData.items())
    if (const auto hint = suggestedHint(key)) found[*hint] = value;
  return found;
}

}  // namespace Caldric::Render
