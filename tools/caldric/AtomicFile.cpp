#include "AtomicFile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "Failure.h"

namespace caldric {

namespace {

// The temporary file open now, for the signal handler, which may only use
// what is async-signal-safe: a fixed buffer, a lock-free atomic and unlink().
// The name is recorded before the file is made and forgotten only after it is
// gone or renamed, so a signal on any thread at any moment finds every
// temporary file; at worst it unlinks a name that no longer exists.
char pendingTemp[PATH_MAX];
std::atomic<bool> hasPendingTemp{false};

void removePendingAndDie(int signal) {
  if (hasPendingTemp) unlink(pendingTemp);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

mode_t creationMode() {
  // umask() can only be read by setting it; do that once, before any thread.
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return mode_t(0666 & ~mask);
  }();
  return mode;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderProblem(const std::string& folder, int error) {
  if (error == ENOENT) return "folder " + folder + " does not exist";
  if (error == ENOTDIR) return folder + " is not a folder";
  return "cannot write into folder " + folder + ": " + std::strerror(error);
}

}  // namespace

AtomicFile::AtomicFile(const std::string& path) : path_(path) {
  const std::string folder = folderOf(path);
  const std::string name = nameOf(path);
  if (name.empty()) throw FileError(path, "names a folder, not a file");
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    throw FileError(path, "is a folder, not a file");

  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = folder + "/." + name + "." + std::to_string(getpid()) + "." +
           std::to_string(counter++);
    if (temp.size() >= sizeof pendingTemp) throw FileError(path, "name too long");
    std::memcpy(pendingTemp, temp.c_str(), temp.size() + 1);
    hasPendingTemp = true;
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, creationMode());
    if (fd >= 0) break;
    const int error = errno;
    hasPendingTemp = false;
    if (error != EEXIST || attempt > 100) throw FileError(path, folderProblem(folder, error));
  }
  temp_ = temp;
  stream_ = fdopen(fd, "wb");
  if (!stream_) {
    const int error = errno;
    close(fd);
    discard();
    throw FileError(path, std::strerror(error));
  }
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (stream_) fclose(stream_);
  stream_ = nullptr;
  if (temp_.empty()) return;
  unlink(temp_.c_str());
  hasPendingTemp = false;
  temp_.clear();
}

void AtomicFile::commit() {
  const bool written = fflush(stream_) == 0 && !ferror(stream_);
  const int writeError = errno;
  const bool closed = fclose(stream_) == 0;
  const int closeError = errno;
  stream_ = nullptr;
  if (!written || !closed) {
    discard();
    throw FileError(
        path_, std::string("cannot write: ") + std::strerror(!written ? writeError : closeError));
  }
  if (rename(temp_.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    discard();
    throw FileError(path_, std::string("cannot put the file in place: ") + std::strerror(error));
  }
  hasPendingTemp = false;
  temp_.clear();
}

void AtomicFile::removeOnSignals() {
  creationMode();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, removePendingAndDie);
}

}  // namespace caldric
