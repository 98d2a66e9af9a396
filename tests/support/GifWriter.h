#pragma once

// Builds GIF byte streams one field at a time, so a test can write a broken
// file as deliberately as a good one. Nothing here validates its input beyond
// what is needed to produce the requested bytes.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace giftest {

using Bytes = std::vector<uint8_t>;

struct CodeWidth {
  int code;
  int width;  // bits, 1..12
};

// Attaches to each code the width a GIF decoder reads it at (see GifWriter.cpp).
std::vector<CodeWidth> withWidths(int minCodeSize, const std::vector<int>& codes);

// Packs codes least-significant bit first; a trailing partial byte is padded
// with zero bits. The first form uses the decoder's widths, the second writes
// each code at exactly the width given (only its low `width` bits).
Bytes packCodes(int minCodeSize, const std::vector<int>& codes);
Bytes packCodes(const std::vector<CodeWidth>& codes);

// Splits data into length-prefixed sub-blocks of at most blockSize (1..255)
// bytes, optionally followed by the zero-length terminator.
Bytes subBlocks(const Bytes& data, int blockSize = 255, bool terminator = true);

// Greedy LZW: clear code first, end code last, and a clear code as soon as the
// dictionary holds all 4096 codes. Every index must be below 2^minCodeSize.
std::vector<int> lzwEncode(int minCodeSize, const Bytes& indices);

// Reorders rows from display order into the order an interlaced image stores
// them (every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1).
Bytes interlaceRows(const Bytes& indices, int width, int height);

// Palettes as packed RGB triples.
Bytes greyPalette(int entries);
Bytes paletteOf(std::initializer_list<std::array<uint8_t, 3>> colours);

// Smallest table size code (bits 0-2 of a packed field) whose table of
// 2^(code+1) entries holds `entries` colours.
int sizeCodeFor(int entries);
// LZW minimum code size for a table of that size: GIF never uses less than 2.
int minCodeSizeFor(int entries);

class GifWriter {
 public:
  GifWriter& header(const char* signature = "GIF89a");

  // Logical screen descriptor plus global table. The table flag is set when
  // globalRgb is non-empty; sizeCode goes into bits 0-2 either way. The table
  // is written at exactly the size sizeCode declares, padded with black
  // (use raw() for a table that does not match its declared size).
  GifWriter& screen(int width, int height, const Bytes& globalRgb, int sizeCode, int background = 0,
                    int aspect = 0);

  // Graphic control extension; delay in hundredths of a second.
  GifWriter& gce(int disposal, bool transparent, int transparentIndex, int delay = 0);
  // 0x21, label, each element as one sub-block (at most 255 bytes), terminator.
  GifWriter& extension(uint8_t label, const std::vector<Bytes>& blocks);
  GifWriter& comment(const std::string& text);
  // Application extension: the 11-byte name (identifier and authentication
  // code) as the first sub-block, then data in sub-blocks of blockSize bytes.
  GifWriter& application(const std::string& name, const Bytes& data, int blockSize = 255);
  // The looping extension: sub-block 1 with the count (0 plays forever).
  GifWriter& loop(int count, const std::string& name = "NETSCAPE2.0");
  GifWriter& iccProfile(const Bytes& profile, int blockSize = 255);
  // An XMP packet as it is embedded: its bytes raw after the name, then the
  // 257-byte trailer that leads a reader of sub-blocks to the terminator.
  GifWriter& xmp(const std::string& packet);

  // 0x2C, the image descriptor and the local table (same sizing rule as screen()).
  GifWriter& descriptor(int left, int top, int width, int height, bool interlaced,
                        const Bytes& localRgb = {}, int localSizeCode = 0);
  // Minimum code size byte, packed codes in sub-blocks, terminator.
  GifWriter& codes(int minCodeSize, const std::vector<int>& codes, int blockSize = 255);
  // Image data for indices in stream order.
  GifWriter& pixels(int minCodeSize, const Bytes& indices, int blockSize = 255);
  // descriptor() + pixels(); indices are in display order and are reordered
  // here when the image is interlaced.
  GifWriter& image(int left, int top, int width, int height, int minCodeSize, const Bytes& indices,
                   bool interlaced = false, const Bytes& localRgb = {}, int localSizeCode = 0);

  GifWriter& raw(const Bytes& data);
  GifWriter& byte(uint8_t value);
  GifWriter& word(uint16_t value);  // little-endian
  GifWriter& trailer();

  const Bytes& bytes() const { return bytes_; }

 private:
  GifWriter& colourTable(const Bytes& rgb, int sizeCode);

  Bytes bytes_;
};

// Writes bytes to nameHint inside a fresh folder made with mkdtemp under
// $TMPDIR (or /tmp) and returns the file's path.
std::string writeTempFile(const Bytes& bytes, const std::string& nameHint = "test.gif");

// A file from writeTempFile, removed with its folder when this goes out of scope.
class TempFile {
 public:
  explicit TempFile(const Bytes& bytes, const std::string& nameHint = "test.gif");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace giftest
