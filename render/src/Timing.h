#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Caldric/Render/FileFacts.h"

namespace Caldric::Render {

class AtomicFile;

enum class TimingFormat { ffconcat, json };

// The format a timing file's name asks for, from the end of its last
// component (".json" itself is a JSON file); throws UsageError for another.
TimingFormat timingFormatOf(const std::string& path);

// A timing file: each written frame's file (named relative to the timing
// file's folder) with its stored delay, as an ffmpeg concat script, whose
// demuxer needs the last file named once more to give it its duration, or
// the same as JSON. It is opened under a temporary name before the first
// frame is written, so that a place that cannot take it is found then, and
// renamed into place by write().
class TimingFile {
 public:
  // Throws UsageError for a name of another format, FileError when its
  // folder is missing or not writable or a folder stands in its place.
  explicit TimingFile(const std::string& path);
  ~TimingFile();
  TimingFile(const TimingFile&) = delete;
  TimingFile& operator=(const TimingFile&) = delete;

  // frames holds (frame number, file) in the order they are shown; a frame
  // the file does not hold shows its nearest, and lasts as long. Throws FileError.
  void write(const std::vector<std::pair<int, std::string>>& frames, const FileFacts& facts,
             int firstFrame);

 private:
  std::string path_;
  TimingFormat format_;
  std::unique_ptr<AtomicFile> file_;
};

// Throws UsageError for a frame's file that a timing file at path cannot
// name: an ffmpeg concat script has no way to write a line break.
void checkTimedName(const std::string& path, const std::string& file);

// TimingFile(path).write(...).
void writeTiming(const std::string& path, const std::vector<std::pair<int, std::string>>& frames,
                 const FileFacts& facts, int firstFrame);

}  // namespace Caldric::Render
