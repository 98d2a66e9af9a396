#include "ByteSource.h"

#include <unistd.h>

namespace gif {

namespace {
constexpr size_t kStreamBufferSize = 64 * 1024;
}  // namespace

bool ByteSource::open(int fd) {
  file_ = fdopen(fd, "rb");
  if (!file_) {
    close(fd);
    return false;
  }
  // Bytes are taken one at a time; a larger buffer makes refills rare. glibc
  // keeps its own 4 KiB buffer unless it is given one.
  buffer_.reset(new char[kStreamBufferSize]);
  setvbuf(file_, buffer_.get(), _IOFBF, kStreamBufferSize);
  return true;
}

void ByteSource::readDataBlocks(int length, std::string& out, size_t cap) {
  uint8_t block[kMaxSubBlock];
  for (; length > 0; length = readByte()) {
    const int got = readBlockBytes(length, block);
    const size_t room = cap - out.size();
    out.append(reinterpret_cast<const char*>(block), size_t(got) < room ? size_t(got) : room);
    if (got < length) return;
  }
}

void ByteSource::readRawBlocks(std::string& out, size_t cap) {
  int length = readByte();
  while (length > 0) {
    if (out.size() < cap) out.push_back(char(length));
    for (int i = 0; i < length; ++i) {
      const int byte = readByte();
      if (byte == EOF) return;
      if (out.size() < cap) out.push_back(char(byte));
    }
    length = readByte();
  }
}

}  // namespace gif
