#include <Caldric/Image/Plugins.h>
#include <Caldric/Image/Read.h>

#include <cstdio>
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "StandardStreams.h"

namespace caldric {

using namespace Caldric::Image;

namespace {

const std::string kSuggestPrefix = "suggest/";

Caldric::Render::Suggestions suggestionsOf(Read& read) {
  Caldric::Render::Suggestions found;
  for (const auto& [key, value] : read.metaData().items())
    if (key.compare(0, kSuggestPrefix.size(), kSuggestPrefix) == 0)
      found[key.substr(kSuggestPrefix.size())] = value;
  return found;
}

// Every hint the file's format declares, with the value it was read under:
// the one given, else the format's default (the first it declares).
nlohmann::ordered_json hintsUsed(Read& read, const ReadOptions& options) {
  nlohmann::ordered_json used = nlohmann::ordered_json::object();
  for (const Plugins::Format& format : Plugins::formats()) {
    if (format.name != read.format()) continue;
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

void printText(const std::string& file, Read& read) {
  std::cout << file << ": " << read.format() << ", ";
  if (read.hasImage())
    std::cout << read.width() << " x " << read.height() << ", " << read.channels() << " channels, ";
  else
    std::cout << "no image, ";
  if (read.lastFrame() < read.firstFrame())
    std::cout << "no frames\n";
  else
    std::cout << "frames " << read.firstFrame() << "-" << read.lastFrame() << "\n";
  for (const auto& [key, value] : read.metaData().items())
    if (key.compare(0, kSuggestPrefix.size(), kSuggestPrefix) != 0)
      std::cout << "  " << key << ": " << value << "\n";
  const std::string hint = suggestionLine(suggestionsOf(read));
  if (!hint.empty()) std::cout << "  " << hint << "\n";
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
  for (const auto& [key, value] : read.metaData().items()) info["metadata"][key] = value;
  // File names and metadata need not be UTF-8; such bytes become U+FFFD.
  std::cout << info.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

// A failing file is reported in its place among the others' lines.
void reportFailure(const std::string& message) {
  std::cout.flush();
  std::fprintf(stderr, "caldric: %s\n", message.c_str());
}

}  // namespace

std::string suggestionLine(const Caldric::Render::Suggestions& suggestions) {
  std::string options;
  for (const auto& [name, value] : suggestions)
    options += (options.empty() ? "--" : " or --") + name + " " + value;
  return options.empty() ? "" : "hint: frames may differ under " + options;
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
        printText(name, *read);
    } catch (const Caldric::Image::UsageError&) {
      throw;  // a hint no reader takes concerns every file: the command is wrong
    } catch (const std::bad_alloc&) {
      failed = true;
      reportFailure(name + ": not enough memory to read it");
    } catch (const std::exception& e) {
      failed = true;
      // The host library's failures and caldric's own name the file already.
      const bool named = dynamic_cast<const Error*>(&e) || dynamic_cast<const Failure*>(&e);
      reportFailure(named ? e.what() : name + ": " + e.what());
    }
    // What a pipeline reads is checked file by file: the rest would be lost too.
    checkStandardOutput();
  }
  return failed ? 1 : 0;
}

}  // namespace caldric
