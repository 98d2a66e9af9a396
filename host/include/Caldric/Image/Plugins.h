#pragma once

#include <string>
#include <vector>

#include "Caldric/Image/Export.h"
#include "Caldric/Image/Reader.h"

namespace Caldric {
namespace Image {
namespace Plugins {

// Folders searched for plug-in modules: CALDRIC_PLUGIN_PATH (colon-separated)
// when set, else caldric/plugins in the folder that holds the loaded
// libCaldricImage, which is where the build and the install put them.
CALDRIC_IMAGE_API std::vector<std::string> searchPath();

// Opens every loadable module (*.so) in the search path once; later calls do
// nothing. Modules that fail to load are recorded in loadErrors().
CALDRIC_IMAGE_API void load();

// Opens one module by path. Throws Error when it cannot be loaded.
CALDRIC_IMAGE_API void loadModule(const std::string& path);

struct Format {
  std::string name;    // as registered, e.g. "gif"
  std::string module;  // path of the module that registered it
  const Reader::Description* description;
};

// Formats registered so far, in the order they joined.
CALDRIC_IMAGE_API std::vector<Format> formats();

// One line per module that failed to load: "<path>: <reason>".
CALDRIC_IMAGE_API std::vector<std::string> loadErrors();

}  // namespace Plugins
}  // namespace Image
}  // namespace Caldric
