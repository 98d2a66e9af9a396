#pragma once

#include <cstdio>
#include <string>

namespace caldric {

// An output written under a temporary name in its own folder and renamed into
// place by commit(), so no reader ever sees a half-written file. Destroyed
// without commit(), or interrupted by SIGINT, SIGTERM or SIGHUP, it removes the
// temporary file. One may be open at a time.
class AtomicFile {
 public:
  // Throws FileError naming path when its folder is missing or not writable.
  explicit AtomicFile(const std::string& path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::string& path() const { return path_; }
  FILE* stream() { return stream_; }

  // Flushes, closes and renames into place. Throws FileError.
  void commit();

  // Installs the signal handlers that remove an open temporary file.
  static void removeOnSignals();

 private:
  void discard();

  std::string path_;
  std::string temp_;
  FILE* stream_ = nullptr;
};

}  // namespace caldric
