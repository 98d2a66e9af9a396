// The LZW decoder of GIF image data, all inline so that its loop is compiled
// into each compositor's decode with the compositor's pixel writer.
//
// decodeLzw() reads one image's data sub-blocks from the stream and hands
// the decoded pixels, a stretch at a time, to a sink the caller provides:
//   bool write(const uint8_t* pixels, int64_t count)  true once it takes no more.
// It owns nothing past the call but the stage, which the caller keeps
// (LzwStage) so that every image reuses it.

#pragma once

#include <stdio.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "ByteSource.h"
#include "Caldric/Image/FrameInfo.h"

namespace gif {

// LZW: codes are at most 12 bits wide, so the dictionary holds 4096 codes.
constexpr int kMaxCodes = 4096;
constexpr int kMaxCodeWidth = 12;
// With a minimum code size of 12 the clear code would be 4096 itself.
constexpr int kMaxMinCodeSize = 11;

// Decoded pixels are staged before they go to the sink. The stage starts
// with the 256 byte values (and room for a 16-byte copy past them), which are
// the strings of the root codes; decoded strings follow and are written out
// once 256 KiB have gathered, of which the last 64 KiB stay for later strings
// to copy from. Room past that takes the longest string and a 16-byte copy.
constexpr int kStageRoots = 256 + 16;
constexpr int kStageFlush = kStageRoots + 256 * 1024;
constexpr int kStageKeep = 64 * 1024;
constexpr int kCopyBytes = 16;  // strings up to this long move as one fixed-size copy
constexpr int kStageCapacity = kStageFlush + kMaxCodes + kCopyBytes;

// Image data is gathered a sub-block at a time into a small window, so that
// codes can be taken from it eight bytes at a time without a branch per byte.
// Fewer than eight bytes are left when a sub-block is appended, and appending
// stores whole words, so the window has a word of room past the longest fill.
constexpr int kDataWindow = kWordBytes + kMaxSubBlock + kWordBytes;

// The stage, its roots in place.
class LzwStage {
 public:
  LzwStage() : bytes_(new uint8_t[kStageCapacity]) {
    for (int value = 0; value < 256; ++value) bytes_[value] = uint8_t(value);
  }
  uint8_t* bytes() const { return bytes_.get(); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
};

// How an image's data ended: the damage it tells, and where.
struct DataEnd {
  Caldric::Image::FrameDamage damage = Caldric::Image::FrameDamage::none;
  int64_t offset = -1;
};

// Takes LZW codes from an image's data. Codes are packed least significant
// bit first across the data sub-blocks. The data is gathered a sub-block at a
// time into a small window, from which the accumulator takes eight bytes at a
// time; near the end of the data it goes a byte at a time, so a last code
// ending on the last bit of the last sub-block is still decoded.
//
// The window is the caller's, on its stack: kept apart from the scalar state,
// which the compiler then holds in registers through the decoder's loop.
struct CodeReader {
  int dataPos = 0;          // next byte of the window not yet in the accumulator
  int dataEnd = 0;          // end of the bytes in the window
  bool terminated = false;  // the terminator or end of file has been read
  bool endOfFile = false;   // the file ended inside the data or before its terminator
  uint64_t bits = 0;        // accumulator, next code in the low bits
  int bitCount = 0;         // bits in the accumulator

  // Makes the next code's bits ready from the window data (kDataWindow
  // bytes, on the caller's stack), refilled from in; false when the data ends
  // first.
  bool fill(FILE* in, uint8_t* data, int width) {
    if (dataEnd - dataPos < kWordBytes) refill(in, data);
    if (dataEnd - dataPos >= kWordBytes) {
      // Tops the accumulator up to 56..63 bits; bits above the count are
      // already the right ones, so or-ing them in again changes nothing.
      bits |= loadLittleEndian64(data + dataPos) << bitCount;
      dataPos += (63 - bitCount) >> 3;
      bitCount |= 56;
      return true;
    }
    while (bitCount <= 56 && dataPos < dataEnd) {
      bits |= uint64_t(data[dataPos++]) << bitCount;
      bitCount += 8;
    }
    return bitCount >= width;
  }

  int take(int width, int mask) {
    const int code = int(bits & uint64_t(mask));
    bits >>= width;
    bitCount -= width;
    return code;
  }

  // Moves what is left of the window to its front and appends sub-blocks
  // behind it.
  void refill(FILE* in, uint8_t* data) {
    std::memmove(data, data + dataPos, size_t(dataEnd - dataPos));
    dataEnd -= dataPos;
    dataPos = 0;
    while (dataEnd < kWordBytes && !terminated) {
      const int blockLength = getc_unlocked(in);
      if (blockLength <= 0) {
        terminated = true;
        endOfFile = blockLength == EOF;
        return;
      }
      const int got = readSubBlock(in, data + dataEnd, blockLength);
      dataEnd += got;
      if (got < blockLength) terminated = endOfFile = true;
    }
  }

  // The offset of the byte that held the last bits of the code just taken,
  // given the stream's position: exact unless a sub-block's length byte lies
  // among the bytes not yet taken.
  int64_t lastCodeOffset(int64_t streamPos) const {
    const int terminator = terminated && !endOfFile ? 1 : 0;
    return streamPos - terminator - (dataEnd - dataPos) - 1 - bitCount / 8;
  }
};

// A dictionary code as the decoder keeps it; looked up together for every
// code, so kept together.
struct DictionaryEntry {
  int32_t at;       // stage index of the code's string, or -1 once it has moved out
  uint16_t length;  // 1..4096
  uint16_t prefix;  // the code of the string without its last byte
};

// Once the stage is flushed, its most recent kStageKeep bytes move down
// behind the roots for the strings that refer to them, and the dictionary's
// codes first..next-1 follow; codes whose strings fall out are expanded from
// then on. Returns how far the bytes moved.
inline int keepRecentStage(uint8_t* stage, int fill, DictionaryEntry* dictionary, int first,
                           int next) {
  const int shift = fill - kStageKeep - kStageRoots;
  std::memmove(stage + kStageRoots, stage + shift + kStageRoots, kStageKeep);
  for (int code = first; code < next; ++code) {
    int32_t& at = dictionary[code].at;
    at = at - shift >= kStageRoots ? at - shift : -1;
  }
  return shift;
}

#define GIF_INLINE inline __attribute__((always_inline))

// Writes the string of code base, whose entry is given, at out: copied from
// where it was last staged, or expanded down its prefix chain. Returns its
// first byte, read before any store to out, which may alias it.
GIF_INLINE uint8_t stageString(uint8_t* staged, uint8_t* out, DictionaryEntry entry,
                               const DictionaryEntry* dictionary, const uint8_t* suffix, int base) {
  if (entry.at >= 0) {
    const uint8_t* from = staged + entry.at;
    const uint8_t first = from[0];
    if (entry.length <= kCopyBytes) {
      uint8_t copy[kCopyBytes];
      std::memcpy(copy, from, kCopyBytes);
      std::memcpy(out, copy, kCopyBytes);
    } else {
      std::memcpy(out, from, entry.length);
    }
    return first;
  }
  int walk = base;
  for (int i = entry.length - 1; i > 0; --i) {
    out[i] = suffix[walk];
    walk = dictionary[walk].prefix;
  }
  out[0] = uint8_t(walk);
  return uint8_t(walk);
}

// The rest of the data is stepped over up to its terminator, unless the
// window already took it; a file that ends first is damage, unless the
// image already ended at a corrupt code.
inline DataEnd finishData(ByteSource& source, const CodeReader& codes, bool corrupt) {
  DataEnd ending;
  if (corrupt)
    ending = {Caldric::Image::FrameDamage::corruptCode, codes.lastCodeOffset(source.tell())};
  const bool endOfFile =
      codes.endOfFile || (!codes.terminated && !source.skipSubBlocks(source.readByte()));
  if (endOfFile && !corrupt) ending = {Caldric::Image::FrameDamage::endsEarly, source.tell()};
  return ending;
}

// LZW decoding of one image's data, the minimum code size read, into sink.
//
// Strings are written forward into the stage, in the order the data gives
// them, and from there to the sink a stretch at a time. Every dictionary
// code keeps its length, its prefix code, its last byte and where its string
// was last written on the stage: a code's string is its prefix's string,
// written just before its last byte, so writing it again is a copy of bytes
// already there. Only strings written too long ago are expanded down their
// prefix chain. Short strings are copied 16 bytes at a time; what lands past
// a string's end is overwritten by the next.
template <class Sink>
DataEnd decodeLzw(ByteSource& source, uint8_t* const staged, int minCodeSize, Sink& sink) {
  DictionaryEntry dictionary[kMaxCodes];
  uint8_t suffix[kMaxCodes];  // last byte of the code's string
  const int clear = 1 << minCodeSize;
  const int end = clear + 1;
  for (int code = 0; code < clear; ++code) {
    // Roots above 255 (code sizes 9..11) stand for their low 8 bits.
    dictionary[code] = {code & 0xFF, 1, 0};
    suffix[code] = uint8_t(code);
  }
  int next = clear + 2, width = minCodeSize + 1, mask = (1 << width) - 1;
  int old = clear;
  int32_t oldAt = 0;       // stage index of old's string
  int fill = kStageRoots;  // end of the staged pixels
  int written = fill;      // staged pixels before this are in the sink

  FILE* const in = source.stream();
  uint8_t window[kDataWindow];
  CodeReader codes;
  bool corrupt = false;  // the image ended at a corrupt code
  for (;;) {
    // A terminator or end of file where a code's bits are due ends the image.
    if (!codes.fill(in, window, width)) break;
    const int code = codes.take(width, mask);
    if (code == clear) {
      next = clear + 2;
      width = minCodeSize + 1;
      mask = (1 << width) - 1;
      old = clear;
      continue;
    }
    if (code == end) break;
    // A code not yet defined is corrupt, and so is the code about to be
    // defined when there is no previous string to extend.
    if (code > next || (code == next && old == clear)) {
      corrupt = true;
      break;
    }
    // The code's string, or for the code about to be defined, the previous
    // string followed by its own first byte.
    const int base = code == next ? old : code;
    const DictionaryEntry entry = dictionary[base];
    uint8_t* const out = staged + fill;
    const uint8_t firstByte = stageString(staged, out, entry, dictionary, suffix, base);
    int stringLength = entry.length;
    if (code == next) out[stringLength++] = firstByte;
    if (old != clear && next < kMaxCodes) {
      // Old's string followed by this string's first byte: on the stage,
      // right where old's string was written.
      dictionary[next] = {oldAt, uint16_t(dictionary[old].length + 1), uint16_t(old)};
      suffix[next] = firstByte;
      if (++next > mask && width < kMaxCodeWidth) mask = (1 << ++width) - 1;
    }
    old = code;
    oldAt = fill;
    fill += stringLength;
    if (fill >= kStageFlush) {
      if (sink.write(staged + written, fill - written)) break;
      const int shift = keepRecentStage(staged, fill, dictionary, clear + 2, next);
      fill = written = kStageRoots + kStageKeep;
      oldAt -= shift;
    }
  }
  sink.write(staged + written, fill - written);  // nothing more once the sink is full
  return finishData(source, codes, corrupt);
}

#undef GIF_INLINE

}  // namespace gif
