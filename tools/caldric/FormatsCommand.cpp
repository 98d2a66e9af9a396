#include <Caldric/Image/Plugins.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "Commands.h"
#include "StandardStreams.h"

namespace caldric {

using namespace Caldric::Image;

int runFormats() {
  Plugins::load();
  const std::vector<Plugins::Format> formats = Plugins::formats();
  size_t nameWidth = 0;
  for (const Plugins::Format& format : formats) nameWidth = std::max(nameWidth, format.name.size());
  for (const Plugins::Format& format : formats) {
    std::error_code ignored;
    const std::string module = std::filesystem::weakly_canonical(format.module, ignored).string();
    std::printf("%-*s  %s\n", int(nameWidth), format.name.c_str(),
                module.empty() ? format.module.c_str() : module.c_str());
  }
  checkStandardOutput();

  bool failed = false;
  for (const std::string& error : Plugins::loadErrors()) {
    std::fprintf(stderr, "caldric: %s\n", error.c_str());
    failed = true;
  }
  if (formats.empty()) {
    std::string folders;
    for (const std::string& folder : Plugins::searchPath())
      folders += (folders.empty() ? "" : ":") + folder;
    std::fprintf(stderr, "caldric: %s: no plug-in registered a format\n", folders.c_str());
    failed = true;
  }
  return failed ? 1 : 0;
}

}  // namespace caldric
