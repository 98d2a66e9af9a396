#pragma once

// The host library's registry of formats, shared by plug-in loading and the
// Reader::Description constructor.

#include <mutex>
#include <string>
#include <vector>

#include "Caldric/Image/Plugins.h"

namespace Caldric {
namespace Image {
namespace detail {

struct Registry {
  std::mutex mutex;
  std::vector<Plugins::Format> formats;
  std::vector<std::string> loadErrors;
  std::vector<std::string> loadWarnings;
  // Path of the module being opened right now; its static Descriptions are
  // constructed inside dlopen, on the loading thread.
  std::string loadingModule;
  // Why a Description of the module being opened refused to register, if one
  // did (it was built for another reader interface version, or lacks a
  // function).
  std::string loadingRefusal;
};

Registry& registry();

}  // namespace detail
}  // namespace Image
}  // namespace Caldric
