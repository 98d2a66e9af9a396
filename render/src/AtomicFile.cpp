#include "AtomicFile.h"

#include <Caldric/Render/Error.h>
#include <Caldric/Render/Render.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

namespace Caldric::Render {

namespace {

// The temporary files open now. A slot is claimed (under slotMutex) before
// its name is written and the file made, named once the file exists, and
// freed only after the file is gone or renamed. So stopAndRemoveTemporaryFiles()
// finds every temporary file: it stops new claims, waits for the files being
// made, then removes the named ones. removeTemporaryFiles(), for a signal
// handler, may only use what is async-signal-safe (fixed buffers, lock-free
// atomics, unlink()) and removes the named ones as they are at that moment.
// Files beyond the slots wait for one to come free.
constexpr int kPendingSlots = 32;
constexpr int kSlotFree = 0, kSlotClaimed = 1, kSlotNamed = 2;
char pendingTemp[kPendingSlots][PATH_MAX];
std::atomic<int> pendingState[kPendingSlots];
std::mutex slotMutex;
std::condition_variable slotChanged;
bool claimsStopped = false;  // under slotMutex: the process is ending

int claimSlot() {
  std::unique_lock<std::mutex> lock(slotMutex);
  for (;;) {
    // Once stopped, a thread about to make a file waits until the process ends.
    if (!claimsStopped) {
      for (int slot = 0; slot < kPendingSlots; ++slot) {
        int expected = kSlotFree;
        if (pendingState[slot].compare_exchange_strong(expected, kSlotClaimed)) return slot;
      }
    }
    slotChanged.wait(lock);
  }
}

// The claimed slot's file exists now, under the name in pendingTemp[slot].
void nameSlot(int slot) {
  {
    std::lock_guard<std::mutex> lock(slotMutex);
    pendingState[slot] = kSlotNamed;
  }
  slotChanged.notify_all();
}

void releaseSlot(int slot) {
  {
    std::lock_guard<std::mutex> lock(slotMutex);
    pendingState[slot] = kSlotFree;
  }
  slotChanged.notify_all();
}

std::string nameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The longest file name the folder takes (255 on the usual file systems).
size_t nameLimitOf(const std::string& folder) {
  const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? size_t(limit) : size_t(NAME_MAX);
}

// ".NAME.caldric-tmp.PID.N": hidden, and recognisable as ours when a killed
// run leaves it behind. NAME is cut short when the whole would be longer than
// the folder allows, so every name that is legal itself can be written.
std::string temporaryName(const std::string& name, size_t limit, unsigned attempt) {
  const std::string tail =
      ".caldric-tmp." + std::to_string(getpid()) + "." + std::to_string(attempt);
  const size_t room = limit > tail.size() + 1 ? limit - tail.size() - 1 : 0;
  return "." + name.substr(0, room) + tail;
}

std::string folderProblem(const std::string& folder, int error) {
  if (error == ENOENT) return "folder " + folder + " does not exist";
  if (error == ENOTDIR) return folder + " is not a folder";
  return "cannot write into folder " + folder + ": " + std::strerror(error);
}

// A file that replaces another keeps its permissions (a private 0600 file
// stays private); a new one has 0666 less the umask. A symbolic link named as
// the output is replaced by the file, so its own target's mode is not taken.
void keepModeOf(const std::string& path, int fd) {
  struct stat old;
  if (lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd, old.st_mode & 0777);
}

}  // namespace

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

AtomicFile::AtomicFile(const std::string& path) : path_(path) {
  const std::string folder = folderOf(path);
  const std::string name = nameOf(path);
  if (name.empty()) throw FileError(path, "names a folder, not a file");
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    throw FileError(path, "is a folder, not a file");

  const size_t nameLimit = nameLimitOf(folder);
  if (name.size() > nameLimit)
    throw FileError(path, "the file name is " + std::to_string(name.size()) +
                              " bytes long, more than the " + std::to_string(nameLimit) +
                              " its folder allows");

  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = folder + "/" + temporaryName(name, nameLimit, counter++);
    if (temp.size() >= PATH_MAX)
      throw FileError(path, "the path is longer than " + std::to_string(PATH_MAX - 1) + " bytes");
    slot_ = claimSlot();
    std::memcpy(pendingTemp[slot_], temp.c_str(), temp.size() + 1);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);  // less the umask
    if (fd >= 0) {
      nameSlot(slot_);
      break;
    }
    const int error = errno;
    releaseSlot(slot_);
    slot_ = -1;
    if (error != EEXIST || attempt > 100)
      throw FileError(path, folderProblem(folder, error), error);
  }
  temp_ = temp;
  keepModeOf(path, fd);
  stream_ = fdopen(fd, "wb");
  if (!stream_) {
    const int error = errno;
    close(fd);
    discard();
    throw FileError(path, std::strerror(error), error);
  }
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (stream_) fclose(stream_);
  stream_ = nullptr;
  if (temp_.empty()) return;
  unlink(temp_.c_str());
  forgetTemp();
}

void AtomicFile::forgetTemp() {
  temp_.clear();
  if (slot_ < 0) return;
  releaseSlot(slot_);
  slot_ = -1;
}

void AtomicFile::commit() {
  // On disk before the rename: after a crash the name holds all of the file
  // or the old one, never a renamed but empty file.
  const bool written = fflush(stream_) == 0 && !ferror(stream_) && fsync(fileno(stream_)) == 0;
  const int writeError = errno;
  const bool closed = fclose(stream_) == 0;
  const int closeError = errno;
  stream_ = nullptr;
  if (!written || !closed) {
    discard();
    const int error = !written ? writeError : closeError;
    throw FileError(path_, std::string("cannot write: ") + std::strerror(error), error);
  }
  if (rename(temp_.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    discard();
    throw FileError(path_, std::string("cannot put the file in place: ") + std::strerror(error),
                    error);
  }
  forgetTemp();
}

void AtomicFile::syncFolders(const std::vector<std::string>& files) {
  std::set<std::string> folders;
  for (const std::string& file : files) folders.insert(folderOf(file));
  for (const std::string& folder : folders) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A file system that cannot sync a folder (EINVAL) keeps its names its own way.
    const bool synced = fd >= 0 && (fsync(fd) == 0 || errno == EINVAL);
    const int error = errno;
    if (fd >= 0) close(fd);
    if (!synced)
      throw FileError(
          folder, std::string("cannot write the folder to disk: ") + std::strerror(error), error);
  }
}

void removeTemporaryFiles() noexcept {
  for (int slot = 0; slot < kPendingSlots; ++slot)
    if (pendingState[slot] == kSlotNamed) unlink(pendingTemp[slot]);
}

void stopAndRemoveTemporaryFiles() noexcept {
  std::unique_lock<std::mutex> lock(slotMutex);
  claimsStopped = true;
  const auto making = [] {
    for (int slot = 0; slot < kPendingSlots; ++slot)
      if (pendingState[slot] == kSlotClaimed) return true;
    return false;
  };
  slotChanged.wait(lock, [&] { return !making(); });
  for (int slot = 0; slot < kPendingSlots; ++slot)
    if (pendingState[slot] == kSlotNamed) unlink(pendingTemp[slot]);
}

}  // namespace Caldric::Render
