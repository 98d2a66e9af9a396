#pragma once

// What a file says besides its pixels, gathered from the reader's frame facts
// and metadata: for caldric's output, the timing files written beside frames
// and the Python module.

#include <Caldric/Image/Read.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Export.h"

namespace Caldric::Render {

struct FileFacts {
  std::vector<Caldric::Image::FrameInfo> frames;  // element i is frame firstFrame + i
  std::optional<int> loop;                        // as stored: 0 forever, N; empty without one
  std::vector<std::string> comments;              // in file order
  std::optional<std::string> iccProfile;          // its bytes
  int64_t trailingBytes = 0;                      // after the trailer
  bool moreImages = false;                        // the file holds more images than are read
  int64_t noTrailer = -1;  // where the file ends, when it ends before its trailer past the last image

  // One pass through the frames, the sum of the stored delays.
  CALDRIC_RENDER_API int64_t durationMs() const;
};

// One of a frame's facts by the name caldric info --json and Python give it:
// the delay in milliseconds as stored (hundredths times 10), and no value for
// a transparent index or local table the frame does not have.
struct FrameField {
  const char* name;
  std::optional<int64_t> value;
  bool flag = false;  // a yes or no, not a number
};

// The frame's rectangle, timing, disposal, interlacing, transparency, table
// and offset, in that order (its damage is told apart).
CALDRIC_RENDER_API std::vector<FrameField> frameFields(const Caldric::Image::FrameInfo& frame);

// With decode set, every frame is prepared first, so that damage only
// decoding finds (a corrupt code) is among the facts.
CALDRIC_RENDER_API FileFacts readFacts(Caldric::Image::Read& read, bool decode);

// "delays 100 ms (frames 1-12), 500 ms (frame 13); loops forever; 1.7 s per loop"
CALDRIC_RENDER_API std::string timingLine(const FileFacts& facts, int firstFrame);
// "image 7 ends early at byte 10234", one per damaged image, then the file's own.
CALDRIC_RENDER_API std::vector<std::string> damageLines(const FileFacts& facts, int firstFrame);

}  // namespace Caldric::Render
