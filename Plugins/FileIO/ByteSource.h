// ByteSource: the GIF stream on the host's descriptor, read a byte at a time.
//
// Owns the FILE (closing it closes the descriptor) and its 64 KiB buffer, and
// knows the stream's framing below the block level: little-endian words,
// data sub-blocks and their terminator. Everything here is inline: the block
// scanner and the decoders read through it byte by byte.

#pragma once

#include <stdio.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace gif {

constexpr int kWordBytes = 8;
constexpr int kMaxSubBlock = 255;

// Image data is packed least significant bit first, so words of it are read
// and written little-endian whatever the machine.
inline uint64_t loadLittleEndian64(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

inline void storeLittleEndian64(uint8_t* bytes, uint64_t word) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  std::memcpy(bytes, &word, sizeof word);
}

class ByteSource {
 public:
  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  ~ByteSource() {
    if (file_) fclose(file_);
  }

  // Takes the descriptor; false (with the descriptor closed) when no stream
  // opens on it. Throws std::bad_alloc, the stream closed, without the buffer.
  bool open(int fd);

  FILE* stream() const { return file_; }
  int readByte() { return getc_unlocked(file_); }
  // A byte the file lacks reads as 255, all bits set.
  uint8_t readByteOr255() { return uint8_t(readByte()); }
  int64_t tell() const { return ftello(file_); }
  bool seek(int64_t offset) { return fseeko(file_, offset, SEEK_SET) == 0; }

  bool readLE16(int& value) {
    const int low = readByte();
    const int high = readByte();
    if (low == EOF || high == EOF) return false;
    value = low | high << 8;
    return true;
  }

  // False when the file ended first.
  bool skipBytes(int count) {
    for (int i = 0; i < count; ++i)
      if (readByte() == EOF) return false;
    return true;
  }

  // Skips data sub-blocks, the first of whose length bytes has been read, up
  // to and including the zero-length terminator, or to end of file. False
  // when the file ended before the terminator.
  bool skipSubBlocks(int length) {
    while (length > 0) {
      if (!skipBytes(length)) return false;
      length = readByte();
    }
    return length == 0;
  }

  // Reads the length bytes of one data sub-block into block; returns how
  // many the file had.
  int readBlockBytes(int length, uint8_t* block) {
    for (int got = 0; got < length; ++got) {
      const int byte = readByte();
      if (byte == EOF) return got;
      block[got] = uint8_t(byte);
    }
    return length;
  }

  // Appends the bytes of data sub-blocks, the first of whose length bytes
  // has been read, to out as far as cap allows, and steps over the rest up
  // to the terminator.
  void readDataBlocks(int length, std::string& out, size_t cap);

  // Appends every byte up to the terminator, the length bytes too, as far as
  // cap allows: data stored with no lengths of its own, read the way any
  // reader of sub-blocks steps over it.
  void readRawBlocks(std::string& out, size_t cap);

 private:
  FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // the stream's buffer, freed after it closes
};

// Reads the count bytes of a data sub-block, one at a time, into out; returns
// how many the stream had. Bytes are gathered eight at a time in a register
// and stored as one word: a byte store might alias the stream's read pointer,
// and would make the compiler reload it from memory after every byte. Writes
// up to 8 bytes past out + count.
inline int readSubBlock(FILE* in, uint8_t* out, int count) {
  int done = 0;
  for (;;) {
    const int group = count - done < kWordBytes ? count - done : kWordBytes;
    if (group == 0) return done;
    uint64_t word = 0;
    for (int k = 0; k < group; ++k) {
      const int byte = getc_unlocked(in);
      if (byte == EOF) {
        storeLittleEndian64(out + done, word);
        return done + k;
      }
      word |= uint64_t(byte) << (8 * k);
    }
    storeLittleEndian64(out + done, word);
    done += group;
  }
}

}  // namespace gif
