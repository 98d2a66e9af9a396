#pragma once

// The names readers publish and programs read: metadata keys, the prefix of
// the items that suggest a hint value, and the open-time hints with their
// values. A reader spells these through the constants below, and so does every
// program that reads them; no other code spells them as strings.

#include <string>

namespace Caldric {
namespace Image {
namespace Names {

// --- Metadata a reader publishes (MetaData::Bundle keys) ---------------------

// The bit depth of the stored data, e.g. "8-bit fixed". Every reader.
inline constexpr const char* kBitsPerChannel = "input/bitsperchannel";

// How often an animation plays: "0" forever, N for N times. Absent when the
// file does not say.
inline constexpr const char* kLoopCount = "loop";
// The file's comments, in file order: the first under kComment, the n-th
// (n >= 2) under commentKey(n), i.e. "comment/2", "comment/3", ...
inline constexpr const char* kComment = "comment";
// The ICC profile, as its raw bytes.
inline constexpr const char* kIccProfile = "icc_profile";
// The XMP packet, as its text.
inline constexpr const char* kXmp = "xmp";

// The file's own damage and what was cut, as GIF readers tell them:
// the count of bytes after the trailer; that the file has more images than
// the reader indexes; the offset where a file ends without its trailer past
// its last image; and which kinds of metadata were cut at their caps
// (space-separated, e.g. "comment xmp").
inline constexpr const char* kTrailingBytes = "gif/trailing_bytes";
inline constexpr const char* kMoreImages = "gif/more_images";
inline constexpr const char* kNoTrailer = "gif/no_trailer";
inline constexpr const char* kCapped = "gif/capped";
// Damage before or between the images, each the byte offset where it is
// found: the file ends inside its logical screen descriptor (there is no
// picture then), or inside its global colour table (the missing colours read
// as white); and the first of the bytes between blocks that start none (a
// second file joined on without the first's trailer, say). Zero bytes there
// are the empty terminators some writers repeat, and no damage.
inline constexpr const char* kCutInScreen = "gif/cut_in_screen";
inline constexpr const char* kCutInGlobalTable = "gif/cut_in_global_table";
inline constexpr const char* kStrayBytes = "gif/stray_bytes";

// GIF's logical screen: the background colour index and the aspect byte.
inline constexpr const char* kGifBackground = "gif/background";
inline constexpr const char* kGifAspect = "gif/aspect";

// Earlier spellings of kLoopCount and kComment, still published beside them
// for one release: "gif/loop", and "gif/comment", "gif/comment/2", ...
inline constexpr const char* kGifLoopCount = "gif/loop";
inline constexpr const char* kGifComment = "gif/comment";

// The key of the n-th comment (n counts from 1) under a comment key.
inline std::string commentKey(int n, const char* base = kComment) {
  return n == 1 ? std::string(base) : std::string(base) + "/" + std::to_string(n);
}

// --- Hints ---------------------------------------------------------------------

// A reader that knows its frames come out otherwise under another value of
// one of its hints publishes "suggest/<hint>" with that value. Hosts read
// these items without knowing the reader.
inline constexpr const char* kSuggestPrefix = "suggest/";
inline std::string suggestKey(const std::string& hint) { return kSuggestPrefix + hint; }

// The compositing model of an animation's frames (ReadOptions::hints):
// indexed, the canvas of colour indices shown through the palette of the
// image decoded last; standard, each image drawn with its own colours and
// disposed of as GIF89a describes.
inline constexpr const char* kCompositing = "compositing";
inline constexpr const char* kCompositingIndexed = "indexed";
inline constexpr const char* kCompositingStandard = "standard";

}  // namespace Names
}  // namespace Image
}  // namespace Caldric
