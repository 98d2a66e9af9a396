/*
 * Builds GIF streams in memory, block by block, and can put them in temporary files. The GifWriter
 * methods append to one buffer, bytes_, and return the writer, so the order of calls is the order
 * of the blocks in the stream. Image data passes through lzwEncode, packCodes and subBlocks, after
 * interlaceRows when the image is interlaced. Only a few arguments are checked; the order of
 * blocks and the agreement of sizes are left to the caller.
 */
#include "GifWriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unordered_map>

namespace giftest {

namespace {
constexpr int kMaxCodes = 4096;  // 12-bit codes
constexpr int kMaxWidth = 12;
}  // namespace

// Tracks the code width the way a decoder does. After a clear code nothing is
// added for the first code; every later code defines one dictionary entry, and
// the width grows once the next entry would not fit (with m = 2: 3 bits until
// entry 7 is defined, 4 bits from then on). A full dictionary stays at 12 bits.
std::vector<CodeWidth> withWidths(int minCodeSize, const std::vector<int>& codes) {
  const int clear = 1 << minCodeSize;
  int width = minCodeSize + 1;
  int next = clear + 2;
  // Starting as if a clear code had just been read keeps the first code from defining an entry,
  // even in a list without a leading clear.
  int old = clear;
  std::vector<CodeWidth> out;
  out.reserve(codes.size());
  for (int code : codes) {
    // Recorded before the update below, since a code is read at the width in force before its own
    // entry is defined.
    out.push_back({code, width});
    if (code == clear) {
      width = minCodeSize + 1;
      next = clear + 2;
    } else {
      // With m = 2, next starts at 6: after a clear, the first code adds nothing, the second moves
      // next to 7 and the third to 8. As 8 > 7, the fourth code is the first written with 4 bits.
      if (old != clear && next < kMaxCodes) ++next;
      if (next > (1 << width) - 1 && width < kMaxWidth) ++width;
    }
    old = code;
  }
  return out;
}

Bytes packCodes(int minCodeSize, const std::vector<int>& codes) {
  return packCodes(withWidths(minCodeSize, codes));
}

Bytes packCodes(const std::vector<CodeWidth>& codes) {
  Bytes out;
  uint32_t bitBuffer = 0;
  int bitCount = 0;
  for (const CodeWidth& c : codes) {
    // Codes fill each byte from its lowest bit: 4, 1 and 5 at 3 bits each give 0x14C, so 0x4C goes
    // out and one bit waits. At most 7 bits wait here, so a 12-bit code fits easily.
    bitBuffer |= (uint32_t(c.code) & ((1u << c.width) - 1)) << bitCount;
    bitCount += c.width;
    while (bitCount >= 8) {
      out.push_back(uint8_t(bitBuffer & 0xFF));
      bitBuffer >>= 8;
      bitCount -= 8;
    }
  }
  // The last byte is filled up with zero bits.
  if (bitCount > 0) out.push_back(uint8_t(bitBuffer & 0xFF));
  return out;
}

Bytes subBlocks(const Bytes& data, int blockSize, bool terminator) {
  // The length is a single byte, and a length of 0 is the terminator.
  if (blockSize < 1 || blockSize > 255)
    throw std::invalid_argument("subBlocks: block size must be 1..255");
  Bytes out;
  // 600 bytes in blocks of 255 become blocks of 255, 255 and 90; empty data gives no block, only
  // the terminator if asked for.
  for (size_t pos = 0; pos < data.size(); pos += size_t(blockSize)) {
    const size_t n = std::min(size_t(blockSize), data.size() - pos);
    out.push_back(uint8_t(n));
    out.insert(out.end(), data.begin() + long(pos), data.begin() + long(pos + n));
  }
  if (terminator) out.push_back(0);
  return out;
}

// Greedy matching: prefix is the code of the longest known string so far, written once the next
// index no longer extends it. With minCodeSize 2, the indices 1 1 1 1 become 4 (clear), 1, 6, 1, 5
// (end), where 6 stands for "1 1".
std::vector<int> lzwEncode(int minCodeSize, const Bytes& indices) {
  const int clear = 1 << minCodeSize;
  const int end = clear + 1;
  for (uint8_t index : indices)
    if (index >= clear)
      throw std::invalid_argument("lzwEncode: index does not fit the minimum code size");

  std::vector<int> codes{clear};
  if (indices.empty()) {
    codes.push_back(end);
    return codes;
  }

  // (prefix code, next index) -> code of the extended string
  std::unordered_map<uint32_t, int> dictionary;
  int next = clear + 2;
  int prefix = indices[0];
  for (size_t i = 1; i < indices.size(); ++i) {
    // The index takes the low 8 bits, so two different pairs never share a key.
    const uint32_t key = uint32_t(prefix) << 8 | indices[i];
    const auto found = dictionary.find(key);
    if (found != dictionary.end()) {
      prefix = found->second;
      continue;
    }
    codes.push_back(prefix);
    if (next < kMaxCodes) {
      dictionary.emplace(key, next++);
    } else {
      // The decoder defines entry 4095 on reading this code; now nothing
      // more fits, so start over.
      codes.push_back(clear);
      dictionary.clear();
      next = clear + 2;
    }
    // A single index is its own code, so prefix stays valid even when the dictionary has just been
    // cleared.
    prefix = indices[i];
  }
  codes.push_back(prefix);
  codes.push_back(end);
  return codes;
}

// Takes rows from top to bottom and returns them in the order of the four GIF passes: for 9 rows 0
// 8, 4, 2 6, 1 3 5 7. The indices must hold width * height values.
Bytes interlaceRows(const Bytes& indices, int width, int height) {
  Bytes out;
  out.reserve(indices.size());
  const int firstRow[] = {0, 4, 2, 1};
  const int rowStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = firstRow[pass]; y < height; y += rowStep[pass]) {
      const auto row = indices.begin() + long(y) * width;
      out.insert(out.end(), row, row + width);
    }
  return out;
}

Bytes greyPalette(int entries) {
  Bytes rgb;
  for (int i = 0; i < entries; ++i) {
    // Adding half the divisor rounds to the nearest level; a single entry is black, which also
    // avoids dividing by zero.
    const auto level = uint8_t(entries > 1 ? (i * 255 + (entries - 1) / 2) / (entries - 1) : 0);
    rgb.insert(rgb.end(), {level, level, level});
  }
  return rgb;
}

Bytes paletteOf(std::initializer_list<std::array<uint8_t, 3>> colours) {
  Bytes rgb;
  for (const auto& c : colours) rgb.insert(rgb.end(), c.begin(), c.end());
  return rgb;
}

// A size code stands for 2 << code entries, so 5 entries need code 2, a table of 8. Code 7, 256
// entries, is the limit.
int sizeCodeFor(int entries) {
  int code = 0;
  while (code < 7 && (2 << code) < entries) ++code;
  return code;
}

// GIF allows no minimum code size below 2, even for two colours.
int minCodeSizeFor(int entries) { return std::max(2, sizeCodeFor(entries) + 1); }

GifWriter& GifWriter::header(const char* signature) {
  bytes_.insert(bytes_.end(), signature, signature + std::strlen(signature));
  return *this;
}

GifWriter& GifWriter::screen(int width, int height, const Bytes& globalRgb, int sizeCode,
                             int background, int aspect) {
  word(uint16_t(width));
  word(uint16_t(height));
  const bool hasTable = !globalRgb.empty();
  // Colour resolution (bits 4-6) is informational; mirror the table size.
  byte(uint8_t((hasTable ? 0x80 : 0) | (sizeCode & 7) << 4 | (sizeCode & 7)));
  byte(uint8_t(background));
  byte(uint8_t(aspect));
  return hasTable ? colourTable(globalRgb, sizeCode) : *this;
}

GifWriter& GifWriter::gce(int disposal, bool transparent, int transparentIndex, int delay) {
  raw({0x21, 0xF9, 0x04});
  // The disposal sits in bits 2-4 and the transparency flag in bit 0: disposal 1 with transparency
  // gives 0x05.
  byte(uint8_t((disposal & 7) << 2 | (transparent ? 1 : 0)));
  word(uint16_t(delay));
  byte(uint8_t(transparentIndex));
  return byte(0x00);
}

GifWriter& GifWriter::extension(uint8_t label, const std::vector<Bytes>& blocks) {
  raw({0x21, label});
  for (const Bytes& block : blocks) {
    // Blocks must hold 1 to 255 bytes, as an empty one would read as the end of the extension.
    byte(uint8_t(block.size()));
    raw(block);
  }
  return byte(0x00);
}

GifWriter& GifWriter::comment(const std::string& text) {
  return raw({0x21, 0xFE}).raw(subBlocks(Bytes(text.begin(), text.end())));
}

GifWriter& GifWriter::application(const std::string& name, const Bytes& data, int blockSize) {
  if (name.size() != 11) throw std::invalid_argument("application: the name is 11 bytes");
  raw({0x21, 0xFF, 11}).raw(Bytes(name.begin(), name.end()));
  return raw(subBlocks(data, blockSize));
}

GifWriter& GifWriter::loop(int count, const std::string& name) {
  // The count follows the leading 1 with its low byte first: 300 is written as 44, 1.
  return application(name, {1, uint8_t(count & 0xFF), uint8_t(count >> 8 & 0xFF)});
}

GifWriter& GifWriter::iccProfile(const Bytes& profile, int blockSize) {
  return application("ICCRGBG1012", profile, blockSize);
}

GifWriter& GifWriter::xmp(const std::string& packet) {
  raw({0x21, 0xFF, 11}).raw(Bytes{'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P'});
  // The packet is not cut into sub-blocks, so a reader that skips by length takes its text as
  // lengths. The falling bytes after it catch such a reader: landing on 3, it skips 2, 1, 0 and
  // meets the final 0.
  raw(Bytes(packet.begin(), packet.end()));
  byte(0x01);
  for (int value = 0xFF; value >= 0; --value) byte(uint8_t(value));
  return byte(0x00);
}

GifWriter& GifWriter::descriptor(int left, int top, int width, int height, bool interlaced,
                                 const Bytes& localRgb, int localSizeCode) {
  byte(0x2C);
  word(uint16_t(left));
  word(uint16_t(top));
  word(uint16_t(width));
  word(uint16_t(height));
  const bool hasTable = !localRgb.empty();
  byte(uint8_t((hasTable ? 0x80 : 0) | (interlaced ? 0x40 : 0) | (localSizeCode & 7)));
  return hasTable ? colourTable(localRgb, localSizeCode) : *this;
}

// The codes are written as given, so a caller can choose sequences that lzwEncode would not
// produce.
GifWriter& GifWriter::codes(int minCodeSize, const std::vector<int>& codeList, int blockSize) {
  byte(uint8_t(minCodeSize));
  return raw(subBlocks(packCodes(minCodeSize, codeList), blockSize));
}

GifWriter& GifWriter::pixels(int minCodeSize, const Bytes& indices, int blockSize) {
  return codes(minCodeSize, lzwEncode(minCodeSize, indices), blockSize);
}

GifWriter& GifWriter::image(int left, int top, int width, int height, int minCodeSize,
                            const Bytes& indices, bool interlaced, const Bytes& localRgb,
                            int localSizeCode) {
  descriptor(left, top, width, height, interlaced, localRgb, localSizeCode);
  return pixels(minCodeSize, interlaced ? interlaceRows(indices, width, height) : indices);
}

GifWriter& GifWriter::raw(const Bytes& data) {
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

GifWriter& GifWriter::byte(uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

GifWriter& GifWriter::word(uint16_t value) {
  return byte(uint8_t(value & 0xFF)).byte(uint8_t(value >> 8));
}

GifWriter& GifWriter::trailer() { return byte(0x3B); }

GifWriter& GifWriter::colourTable(const Bytes& rgb, int sizeCode) {
  Bytes table(rgb);
  // The table must have exactly the length its flags announce, or the reader loses its place: size
  // code 2 means 24 bytes. Missing colours become black and surplus ones are cut.
  table.resize(size_t(3) << ((sizeCode & 7) + 1), 0);
  return raw(table);
}

std::string writeTempFile(const Bytes& bytes, const std::string& nameHint) {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/giftest-XXXXXX";
  // mkdtemp replaces the X's in place, so folder then holds the real name. A folder for each file
  // lets equal name hints coexist.
  if (!mkdtemp(folder.data()))
    throw std::runtime_error("writeTempFile: mkdtemp failed for " + folder);

  const std::string path = folder + "/" + (nameHint.empty() ? "test.gif" : nameHint);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("writeTempFile: cannot write " + path);
  return path;
}

TempFile::TempFile(const Bytes& bytes, const std::string& nameHint)
    : path_(writeTempFile(bytes, nameHint)) {}

TempFile::~TempFile() {
  std::error_code ignored;
  // Removes the folder made for the file along with it; the error code keeps a failed removal from
  // throwing out of the destructor.
  std::filesystem::remove_all(std::filesystem::path(path_).parent_path(), ignored);
}

}  // namespace giftest
