#pragma once

// What a file says besides its pixels, gathered from the reader's frame facts
// and metadata, and its projections by name (frame fields, damage entries,
// suggested hint values): one each, for caldric info, the timing files written
// beside frames and the Python module alike.

#include <Caldric/Image/Read.h>
#include <Caldric/Render/Render.h>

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
  // Where the file ends, when it ends before its trailer past the last image; else -1.
  int64_t noTrailer = -1;
  // Where the file ends inside its screen descriptor or its global colour
  // table, and where the first bytes between blocks that start no block lie;
  // -1 for none.
  int64_t cutInScreen = -1;
  int64_t cutInGlobalTable = -1;
  int64_t strayBytes = -1;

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

// One entry of the file's damage, as caldric info --json and Python list it:
// a damaged image's, or the file's own (more images than are read, no
// trailer, bytes after the trailer).
struct DamageEntry {
  std::optional<int> image;       // the damaged image's frame number; empty for the file's own
  const char* kind;               // damageName() of an image's damage, else "more_images",
                                  // "no_trailer" or "trailing_bytes"
  std::optional<int64_t> offset;  // the byte where it was found, when known
  std::optional<int64_t> bytes;   // trailing_bytes only: how many
  std::string line;               // as damageLines() tells it
};

// Damaged images first, in frame order, then the file's own.
CALDRIC_RENDER_API std::vector<DamageEntry> damageEntries(const FileFacts& facts, int firstFrame);

// The hint a metadata key suggests a value for (the key Names::suggestKey(hint)
// gives hint), or nothing for any other key.
CALDRIC_RENDER_API std::optional<std::string> suggestedHint(const std::string& key);
// The reader's suggested hint values, by hint name.
CALDRIC_RENDER_API Suggestions suggestionsIn(const Caldric::Image::MetaData::Bundle& metaData);

// "delays 100 ms (frames 1-12), 500 ms (frame 13); loops forever; 1.7 s per loop"
CALDRIC_RENDER_API std::string timingLine(const FileFacts& facts, int firstFrame);
// "image 7 ends early at byte 10234", one per damaged image, then the file's
// own: the lines of damageEntries().
CALDRIC_RENDER_API std::vector<std::string> damageLines(const FileFacts& facts, int firstFrame);

}  // namespace Caldric::Render
