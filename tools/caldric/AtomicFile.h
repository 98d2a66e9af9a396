#pragma once

#include <cstdio>
#include <string>

namespace caldric {

// An output written under a temporary name in its own folder
// (".NAME.caldric-tmp.PID.N") and renamed into place by commit(), so no reader
// ever sees a half-written file. Destroyed without commit(), or interrupted by
// SIGINT, SIGTERM, SIGHUP or SIGQUIT, it removes the temporary file. Several
// may be open at once, on any threads.
class AtomicFile {
 public:
  // Throws FileError naming path when its folder is missing or not writable.
  explicit AtomicFile(const std::string& path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::string& path() const { return path_; }
  FILE* stream() { return stream_; }

  // Flushes, syncs to disk, closes and renames into place. Throws FileError.
  void commit();

  // Syncs every folder a commit() renamed into since the last call, so the
  // new names survive a crash too. Once per run: one sync covers many files.
  // Throws FileError naming the folder.
  static void syncFolders();

  // Installs the signal handlers that remove an open temporary file, except
  // for a signal ignored at start, and ignores SIGXFSZ so that a file-size
  // limit fails the write instead of ending the process.
  static void removeOnSignals();

 private:
  void discard();
  void forgetTemp();

  std::string path_;
  std::string temp_;
  int slot_ = -1;  // where the signal handler finds temp_
  FILE* stream_ = nullptr;
};

}  // namespace caldric
