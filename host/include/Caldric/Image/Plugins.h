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
// The search path as messages tell it: its folders joined by ':', as
// CALDRIC_PLUGIN_PATH spells them.
CALDRIC_IMAGE_API std::string searchPathText();

// Opens every loadable module (*.so) in the search path once; later calls do
// nothing. Modules that fail to load are recorded in loadErrors().
CALDRIC_IMAGE_API void load();

// Opens one module by path. Throws Error when it cannot be loaded or is
// refused: built for another reader interface version, or registering a
// format without a name, a build function or a test function. A module whose
// static initialisation throws ends the process (std::terminate): that
// happens inside the dynamic loader, where nothing can catch it.
CALDRIC_IMAGE_API void loadModule(const std::string& path);

struct Format {
  std::string name;    // as registered, e.g. "gif"
  std::string module;  // path of the module that registered it
  const Reader::Description* description;
};

// Formats registered so far, in the order they joined.
CALDRIC_IMAGE_API std::vector<Format> formats();

// One line per module that failed to load: "<path>: <reason>". The library
// prints nothing itself: a program shows these (caldric does on stderr).
CALDRIC_IMAGE_API std::vector<std::string> loadErrors();

// One line per plug-in folder or module that load() loaded from although
// any user may write to it: "<path>: <what> is writable by anyone: ...".
CALDRIC_IMAGE_API std::vector<std::string> loadWarnings();

}  // namespace Plugins
}  // namespace Image
}  // namespace Caldric
