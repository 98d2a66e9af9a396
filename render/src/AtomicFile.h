#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace Caldric::Render {

// The folder holding path: "." for a bare name, "/" for one at the root.
std::string folderOf(const std::string& path);

// An output written under a temporary name in its own folder
// (".NAME.caldric-tmp.PID.N") and renamed into place by commit(), so no reader
// ever sees a half-written file. Destroyed without commit() it removes the
// temporary file, and removeTemporaryFiles() removes every one open, from a
// signal handler too. Several may be open at once, on any threads.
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

  // Syncs the folders of files committed, each once, so their new names
  // survive a crash too: once per job, as one sync covers many files.
  // Throws FileError naming the folder.
  static void syncFolders(const std::vector<std::string>& files);

 private:
  void discard();
  void forgetTemp();

  std::string path_;
  std::string temp_;
  int slot_ = -1;  // where the signal handler finds temp_
  FILE* stream_ = nullptr;
};

}  // namespace Caldric::Render
