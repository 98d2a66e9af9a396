#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Caldric/Render/FileFacts.h"

namespace Caldric::Render {

enum class TimingFormat { ffconcat, json };

// The format a timing file's name asks for; throws UsageError for another.
TimingFormat timingFormatOf(const std::string& path);

// Writes, under a temporary name renamed into place, each written frame's
// file (named relative to the timing file's folder) with its stored delay:
// an ffmpeg concat script, whose demuxer needs the last file named once more
// to give it its duration, or the same as JSON. frames holds (frame number,
// file) in the order they are shown. Throws FileError.
void writeTiming(const std::string& path, const std::vector<std::pair<int, std::string>>& frames,
                 const FileFacts& facts, int firstFrame);

}  // namespace Caldric::Render
