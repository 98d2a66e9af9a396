#pragma once

#include <optional>
#include <string>

#include "ExrFile.h"
#include "FrameList.h"
#include "Picture.h"
#include "PngFile.h"

namespace caldric {

// Parses --frames for file; nothing when it was not given. Throws UsageError
// naming the file for a malformed list.
std::optional<FrameList> parseFrames(const std::string& file,
                                     const std::optional<std::string>& spec);

// Warns on stderr of asked-for frames outside the file (the reader clamps them,
// so they repeat its first or last frame), and refuses with UsageError a
// request of more than 100 times the file's frames unless force is set.
void checkFrameRange(const Picture& picture, const FrameList& frames, bool force);

// Refuses with UsageError an output that is the input file itself (the same
// device and inode, whatever the names), before anything is written.
class InputGuard {
 public:
  explicit InputGuard(const std::string& input);
  void check(const std::string& output) const;

 private:
  std::string input_;
  bool known_ = false;
  unsigned long device_ = 0, inode_ = 0;
};

// --compression for a PNG named output: a zlib level 0-9, or the default.
// Throws UsageError naming the output for anything else.
PngOptions pngOptionsFor(const std::string& output, const std::optional<std::string>& compression,
                         PngType type);

// --compression for an EXR named output: none, zip, zips, piz or dwaa, or ZIP.
// Throws UsageError naming the output for anything else.
ExrOptions exrOptionsFor(const std::string& output, const std::optional<std::string>& compression,
                         bool fullFloat);

}  // namespace caldric
