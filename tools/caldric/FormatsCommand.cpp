/*
 * Lists on stdout the formats that the loaded plug-ins registered, each with its module's path and
 * hints, then reports load errors on stderr. One failed plug-in doesn't hide the others, but still
 * makes the exit code 1.
 */
#include <Caldric/Image/Plugins.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "Commands.h"
#include "StandardStreams.h"

namespace caldric {

using namespace Caldric::Image;

// One line per hint the format accepts: its option, its values (the first is
// the default) and what it does.
void printHints(const Reader::Description& description) {
  // Both arrays end at a null entry, and either pointer may be null: values "a" and "b" print as
  // "a|b".
  for (const Reader::Hint* hint = description.hints; hint && hint->name; ++hint) {
    std::string values;
    for (const char* const* v = hint->values; v && *v; ++v)
      values += (values.empty() ? "" : "|") + std::string(*v);
    std::printf("  --%s %s: %s\n", hint->name, values.c_str(), hint->about ? hint->about : "");
  }
}

int runFormats() {
  Plugins::load();
  const std::vector<Plugins::Format> formats = Plugins::formats();
  // The longest name sets the column: with names of 3 and 4 characters, the shorter gets one space
  // of padding.
  size_t nameWidth = 0;
  for (const Plugins::Format& format : formats) nameWidth = std::max(nameWidth, format.name.size());
  for (const Plugins::Format& format : formats) {
    // On an error weakly_canonical() returns an empty path instead of throwing, and the path as
    // registered is printed.
    std::error_code ignored;
    const std::string module = std::filesystem::weakly_canonical(format.module, ignored).string();
    std::printf("%-*s  %s\n", int(nameWidth), format.name.c_str(),
                module.empty() ? format.module.c_str() : module.c_str());
    printHints(*format.description);
  }
  checkStandardOutput();

  bool failed = false;
  for (const std::string& error : Plugins::loadErrors()) {
    std::fprintf(stderr, "caldric: %s\n", error.c_str());
    failed = true;
  }
  if (formats.empty()) {
    std::fprintf(stderr, "caldric: %s: no plug-in registered a format\n",
                 Plugins::searchPathText().c_str());
    failed = true;
  }
  return failed ? 1 : 0;
}

}  // namespace caldric
