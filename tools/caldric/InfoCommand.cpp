#include <Caldric/Image/Names.h>
#include <Caldric/Image/Plugins.h>
#include <Caldric/Image/Read.h>
#include <Caldric/Render/FileFacts.h>
#include <Caldric/Render/Text.h>

#include <cstdio>
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "StandardStreams.h"

namespace caldric {

using namespace Caldric::Image;
using Caldric::Render::FileFacts;
using Caldric::Render::readFacts;

namespace {

// Every hint the file's format declares, with the value it was read under:
// the one given, else the format's default (the first it declares).
nlohmann::ordered_json hintsUsed(Read& read, const ReadOptions& options) {
  // Made an object at once, so that a format without hints prints as {} and not as null;
  // ordered_json keeps the hints in the order they are declared.
  nlohmann::ordered_json used = nlohmann::ordered_json::object();
  for (const Plugins::Format& format : Plugins::formats()) {
    if (format.name != read.format()) continue;
    // Hints that were given but that this format does not declare are left out, and so is a
    // declared one that was neither given nor has values.
    for (const Reader::Hint* hint = format.description->hints; hint && hint->name; ++hint) {
      const auto given = options.hints.find(hint->name);
      if (given != options.hints.end())
        used[hint->name] = given->second;
      else if (hint->values && hint->values[0])
        used[hint->name] = hint->values[0];
    }
    break;
  }
  return used;
}

bool isCommentKey(const std::string& key, const std::string& base) {
  return key.compare(0, base.size(), base) == 0 &&
         (key.size() == base.size() || key[base.size()] == '/');
}

// Items shown as facts of their own rather than as they are stored: the
// profile's bytes, XMP and comments may hold anything, and the loop count is
// part of the timing line (its older spelling is still listed as it was).
bool shownAsFact(const std::string& key) {
  return key == Names::kIccProfile || key == Names::kXmp || key == Names::kLoopCount ||
         isCommentKey(key, Names::kComment) || isCommentKey(key, Names::kGifComment);
}

// A comment on one line, shown safely (terminalText()), at most about 100
// bytes of it: the cut falls between characters.
std::string oneLine(const std::string& text) {
  constexpr size_t kShown = 100;
  if (text.size() <= kShown) return Caldric::Render::terminalText(text);
  size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return Caldric::Render::terminalText(std::string_view(text).substr(0, cut)) + "...";
}

void printFacts(Read& read, const FileFacts& facts) {
  if (!facts.frames.empty())
    std::cout << "  " << Caldric::Render::timingLine(facts, read.firstFrame()) << "\n";
  if (facts.iccProfile) std::cout << "  icc profile: " << facts.iccProfile->size() << " bytes\n";
  const auto& items = read.metaData().items();
  const auto xmp = items.find(Names::kXmp);
  if (xmp != items.end()) std::cout << "  xmp: " << xmp->second.size() << " bytes\n";
  for (const std::string& comment : facts.comments)
    std::cout << "  comment: " << oneLine(comment) << "\n";
  for (const std::string& line : Caldric::Render::damageLines(facts, read.firstFrame()))
    std::cout << "  damaged: " << line << "\n";
}

// The hints the file was read under, as "compositing standard", one line.
std::string hintsLine(const nlohmann::ordered_json& hints) {
  std::string line;
  for (const auto& [name, value] : hints.items())
    line += (line.empty() ? "" : ", ") + name + " " + value.get<std::string>();
  return line;
}

void printText(const std::string& file, Read& read, const ReadOptions& options) {
  std::cout << Caldric::Render::terminalText(file) << ": " << read.format() << ", ";
  if (read.hasImage())
    std::cout << read.width() << " x " << read.height() << ", " << read.channels() << " channels, ";
  else
    std::cout << "no image, ";
  if (read.lastFrame() < read.firstFrame())
    std::cout << "no frames\n";
  else
    std::cout << "frames " << read.firstFrame() << "-" << read.lastFrame() << "\n";
  const std::string hints = hintsLine(hintsUsed(read, options));
  if (!hints.empty()) std::cout << "  read with: " << hints << "\n";
  for (const auto& [key, value] : read.metaData().items())
    if (!shownAsFact(key) && !Caldric::Render::suggestedHint(key))
      std::cout << "  " << Caldric::Render::terminalText(key) << ": "
                << Caldric::Render::terminalText(value) << "\n";
  printFacts(read, readFacts(read, true));
  const std::string hint = suggestionLine(Caldric::Render::suggestionsIn(read.metaData()));
  if (!hint.empty()) std::cout << "  " << hint << "\n";
}

// JSON as nlohmann writes it compactly, but every string through
// jsonString(): text that is not UTF-8 keeps its bytes as \udcXX escapes.
std::string losslessJson(const nlohmann::ordered_json& value) {
  using Caldric::Render::jsonString;
  if (value.is_string()) return jsonString(value.get_ref<const std::string&>());
  std::string out;
  if (value.is_object()) {
    for (const auto& [key, item] : value.items())
      out += (out.empty() ? "" : ",") + jsonString(key) + ":" + losslessJson(item);
    return "{" + out + "}";
  }
  if (value.is_array()) {
    for (const auto& item : value) out += (out.empty() ? "" : ",") + losslessJson(item);
    return "[" + out + "]";
  }
  return value.dump();
}

nlohmann::ordered_json frameJson(const FrameInfo& frame) {
  nlohmann::ordered_json json;
  for (const Caldric::Render::FrameField& field : Caldric::Render::frameFields(frame)) {
    // A field without a value stays in the object as null instead of being dropped; a flag of 1
    // becomes true.
    if (!field.value)
      json[field.name] = nullptr;
    else if (field.flag)
      json[field.name] = *field.value != 0;
    else
      json[field.name] = *field.value;
  }
  return json;
}

template <typename T>
nlohmann::ordered_json orNull(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json damageJson(const Caldric::Render::DamageEntry& entry) {
  nlohmann::ordered_json json = {
      {"image", orNull(entry.image)}, {"kind", entry.kind}, {"offset", orNull(entry.offset)}};
  if (entry.bytes) json["bytes"] = *entry.bytes;
  return json;
}

void addFacts(nlohmann::ordered_json& info, Read& read) {
  const FileFacts facts = readFacts(read, true);
  info["loop"] = orNull(facts.loop);
  info["duration_ms"] = facts.durationMs();
  info["frames"] = nlohmann::ordered_json::array();
  for (const FrameInfo& frame : facts.frames) info["frames"].push_back(frameJson(frame));
  info["comments"] = facts.comments;
  info["icc_profile_bytes"] = facts.iccProfile ? facts.iccProfile->size() : 0;
  info["damage"] = nlohmann::ordered_json::array();
  for (const Caldric::Render::DamageEntry& entry :
       Caldric::Render::damageEntries(facts, read.firstFrame()))
    info["damage"].push_back(damageJson(entry));
}

void printJson(const std::string& file, Read& read, const ReadOptions& options) {
  nlohmann::ordered_json info;
  info["file"] = file;
  info["format"] = read.format();
  if (read.hasImage()) {
    info["width"] = read.width();
    info["height"] = read.height();
    info["channels"] = read.channels();
  } else {
    info["width"] = nullptr;
    info["height"] = nullptr;
    info["channels"] = nullptr;
  }
  info["first_frame"] = read.firstFrame();
  info["last_frame"] = read.lastFrame();
  info["hints"] = hintsUsed(read, options);
  info["metadata"] = nlohmann::ordered_json::object();
  // The profile's bytes are no text: icc_profile_bytes gives their count.
  for (const auto& [key, value] : read.metaData().items())
    if (key != Names::kIccProfile) info["metadata"][key] = value;
  addFacts(info, read);
  // File names and metadata need not be UTF-8: losslessJson() keeps their bytes.
  std::cout << losslessJson(info) << "\n";
}

// A failing file is reported in its place among the others' lines.
void reportFailure(const std::string& message) {
  std::cout.flush();
  std::fprintf(stderr, "caldric: %s\n", message.c_str());
}

}  // namespace

std::string suggestionLine(const Caldric::Render::Suggestions& suggestions) {
  std::string options;
  // Two suggestions, a with value 1 and b with value 2, give "--a 1 or --b 2".
  for (const auto& [name, value] : suggestions)
    options += (options.empty() ? "--" : " or --") + name + " " + value;
  return options.empty() ? "" : "hint: frames may differ under " + options;
}

// What follows the description on stderr: a file that holds no picture
// fails as it would for render; more images than are read is said; under
// strict, damage fails. False when the file fails.
bool judge(const std::string& name, Read& read, bool strict) {
  if (!read.hasImage()) {
    reportFailure(name + ": holds no image");
    return false;
  }
  // Every frame was prepared for the description: its damage is known.
  const FileFacts facts = readFacts(read, false);
  const std::vector<Caldric::Render::DamageEntry> damage =
      Caldric::Render::damageEntries(facts, read.firstFrame());
  if (facts.moreImages)
    reportFailure(name + ": only the first " + std::to_string(facts.frames.size()) +
                  " images are read");
  if (!strict || damage.empty()) return true;
  reportFailure(name + ": damaged (" + damage.front().line + ")");
  return false;
}

int runInfo(const InfoOptions& options) {
  bool failed = false;
  for (const std::string& file : options.files) {
    const std::string name = inputName(file);
    try {
      std::unique_ptr<Read> read = openInput(file, options.read);
      if (options.json)
        printJson(name, *read, options.read);
      else
        printText(name, *read, options.read);
      if (!judge(name, *read, options.strict)) failed = true;
    } catch (const Caldric::Image::UsageError&) {
      throw;  // a hint no reader takes concerns every file: the command is wrong
    } catch (...) {
      failed = true;
      reportFailure(failureReport(name, "info").message);
    }
    // What a pipeline reads is checked file by file: the rest would be lost too.
    checkStandardOutput();
  }
  return failed ? 1 : 0;
}

}  // namespace caldric
