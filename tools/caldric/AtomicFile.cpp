#include "AtomicFile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Failure.h"

namespace caldric {

namespace {

// The temporary file open now, for the signal handler, which may only use
// what is async-signal-safe: a fixed buffer and unlink().
char pendingTemp[PATH_MAX];
volatile sig_atomic_t hasPendingTemp = 0;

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

  std::string temp = folder + "/." + name + ".XXXXXX";
  if (temp.size() >= sizeof pendingTemp) throw FileError(path, "name too long");
  const int fd = mkstemp(temp.data());
  if (fd < 0) throw FileError(path, folderProblem(folder, errno));
  fchmod(fd, creationMode());

  std::memcpy(pendingTemp, temp.c_str(), temp.size() + 1);
  hasPendingTemp = 1;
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
  hasPendingTemp = 0;
  unlink(temp_.c_str());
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
  hasPendingTemp = 0;
  temp_.clear();
}

void AtomicFile::removeOnSignals() {
  creationMode();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, removePendingAndDie);
}

}  // namespace caldric
