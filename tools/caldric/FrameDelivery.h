#pragma once

#include <Caldric/Image/Row.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "FrameList.h"
#include "Picture.h"
#include "RowPool.h"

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

// How many rows a band holds: about 4 MiB of output, and enough rows to keep
// every thread busy.
int bandRowsFor(int height, size_t bytesPerRow, int threads);

using FillRow = std::function<void(int top, int slot, Caldric::Image::Row& row)>;
using FlushBand = std::function<void(int first, int rows)>;

// Delivers rows 0..height-1 of the prepared frame (counted from the top) in
// bands of bandRows: fill(top, top - first, row) runs on the pool's threads
// for every row of the band, then flush(first, rows) on the calling thread.
// Bands come in order, so an encoder sees the rows top to bottom.
void deliverFrame(RowPool& pool, int height, int bandRows, const FillRow& fill,
                  const FlushBand& flush);

}  // namespace caldric
