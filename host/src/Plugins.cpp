#include "Caldric/Image/Plugins.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "Caldric/Image/Error.h"
#include "Registry.h"

namespace Caldric {
namespace Image {

namespace {

std::mutex loadMutex;  // one module opened at a time, so loadingModule is unambiguous

detail::Registry* newRegistry();

}  // namespace

namespace detail {

Registry& registry() {
  static Registry* r = newRegistry();  // never destroyed: modules may unload after exit handlers
  return *r;
}

}  // namespace detail

namespace {

// A child forked while another thread held a lock of the registry would find
// it held by a thread it does not have, and its first open would hang. The
// fork waits until both locks are free, so that the child also finds the
// registry whole, and each side releases them after.
void lockForFork() {
  loadMutex.lock();
  detail::registry().mutex.lock();
}

void unlockAfterFork() {
  detail::registry().mutex.unlock();
  loadMutex.unlock();
}

detail::Registry* newRegistry() {
  auto* r = new detail::Registry;
  pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork);
  return r;
}

}  // namespace

namespace Plugins {

namespace {

// The folder holding this library as the dynamic linker loaded it, so any
// program that links it, wherever it lives, finds the plug-ins installed with it.
std::string libraryFolder() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<const void*>(&libraryFolder), &info) || !info.dli_fname) return ".";
  const std::string library = info.dli_fname;
  const size_t slash = library.rfind('/');
  return slash == std::string::npos ? "." : library.substr(0, slash);
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::vector<std::string> modulesIn(const std::string& folder) {
  std::vector<std::string> modules;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return modules;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
      modules.push_back(folder + "/" + name);
  }
  closedir(dir);
  std::sort(modules.begin(), modules.end());
  return modules;
}

// A folder or module anyone may write to lets any user run code in every
// program that loads it; it is loaded, but said.
void warnIfWritableByAnyone(const std::string& path, const char* what) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !(info.st_mode & S_IWOTH)) return;
  auto& r = detail::registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.loadWarnings.push_back(path + ": " + what +
                           " is writable by anyone: any user can change the code it loads");
}

// A module whose registration was refused is unloaded again: none of its
// formats joined, and none of its functions has been called.
void refuseModule(const std::string& path, void* handle,
                  std::unique_lock<std::mutex>& registryLock) {
  auto& r = detail::registry();
  const std::string refusal = r.loadingRefusal;
  if (refusal.empty()) return;
  registryLock.unlock();  // unloading runs the module's destructors, which take it
  dlclose(handle);
  throw Error(path + ": refused plug-in: " + refusal);
}

}  // namespace

std::vector<std::string> searchPath() {
  if (const char* env = std::getenv("CALDRIC_PLUGIN_PATH")) {
    std::vector<std::string> folders = split(env, ':');
    if (!folders.empty()) return folders;
  }
  return {libraryFolder() + "/caldric/plugins"};
}

std::string searchPathText() {
  std::string text;
  for (const std::string& folder : searchPath()) text += (text.empty() ? "" : ":") + folder;
  return text;
}

void loadModule(const std::string& path) {
  std::lock_guard<std::mutex> lock(loadMutex);
  auto& r = detail::registry();
  {
    std::lock_guard<std::mutex> registryLock(r.mutex);
    r.loadingModule = path;
    r.loadingRefusal.clear();
  }
  // Modules that register stay loaded for the life of the process: readers
  // they built may outlive any caller that could unload them.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  std::unique_lock<std::mutex> registryLock(r.mutex);
  r.loadingModule.clear();
  if (!handle) {
    const char* why = dlerror();
    throw Error(path + ": cannot load plug-in: " + (why ? why : "unknown error"));
  }
  refuseModule(path, handle, registryLock);
}

void load() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const std::string& folder : searchPath()) {
      const std::vector<std::string> modules = modulesIn(folder);
      if (!modules.empty()) warnIfWritableByAnyone(folder, "the plug-in folder");
      for (const std::string& module : modules) {
        warnIfWritableByAnyone(module, "the plug-in");
        try {
          loadModule(module);
        } catch (const Error& e) {
          auto& r = detail::registry();
          std::lock_guard<std::mutex> lock(r.mutex);
          r.loadErrors.push_back(e.what());
        }
      }
    }
  });
}

std::vector<Format> formats() {
  auto& r = detail::registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.formats;
}

std::vector<std::string> loadErrors() {
  auto& r = detail::registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.loadErrors;
}

std::vector<std::string> loadWarnings() {
  auto& r = detail::registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.loadWarnings;
}

}  // namespace Plugins
}  // namespace Image
}  // namespace Caldric
