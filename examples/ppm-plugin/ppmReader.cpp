// ppmReader: reads binary Netpbm files, P5 (grey) and P6 (red, green, blue),
// with a maxval of 1 to 255. Each file is a still.
//
// Building a reader parses the ASCII header (comments allowed wherever
// whitespace is) and refuses a bad one with a message saying what is wrong.
// Rows are read from the file when the host asks for them, so memory stays
// small whatever the picture's size, and fillRow() may run on several threads
// at once. A file cut short delivers its pixels as far as they go and black
// after them.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "Caldric/Image/Names.h"
#include "Caldric/Image/Reader.h"

using namespace Caldric::Image;

namespace {

constexpr int kMagicLength = 2;  // "P5" or "P6"
constexpr int kMaxSampleValue =
    255;                            // one byte a sample; 16-bit files (maxval 256 up) are not read
constexpr int kHeaderChunk = 4096;  // bytes the header parser reads at a time
// Like gifReader: pictures of 2^31 pixels or more are refused, so positions
// stay well inside what hosts compute with ints.
constexpr int64_t kMaxPixels = int64_t(1) << 31;

struct Header {
  int channels = 0;          // 1 (P5, grey) or 3 (P6, red, green, blue)
  int width = 0;             // 1..2^31-1
  int height = 0;            // 1..2^31-1, width x height < 2^31
  int maxval = 0;            // 1..255, the sample value of full intensity
  int64_t rasterOffset = 0;  // file offset of the first sample
};

}  // namespace

class ppmReader : public Reader {
 public:
  ppmReader(Read* iop, int fd, const Header& header);
  ~ppmReader() override;

  const MetaData::Bundle& metaDataBundle() override { return metaData; }
  void fillRow(int y, int x, int r, const ChannelSet& channels, Row& row) override;

 private:
  int fd;                               // the host's descriptor, owned; read with pread only
  Header header;                        // as parsed when the reader was built
  uint8_t toByte[kMaxSampleValue + 1];  // sample value to 0..255; values above maxval give 255
  MetaData::Bundle metaData;            // one item: the bit depth

  void readSamples(uint8_t* samples, int64_t offset, int64_t count) const;
};

namespace {

bool isWhitespace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

[[noreturn]] void refuse(const std::string& what) {
  throw std::runtime_error("bad Netpbm header: " + what);
}

// The header's bytes, read from the start of the file with pread, so the
// descriptor's offset is left alone. -1 stands for end of file.
class HeaderBytes {
 public:
  explicit HeaderBytes(int fd) : fd_(fd) {}

  int peek() {
    if (pos_ == length_ && !refill()) return -1;
    return buffer_[pos_];
  }
  int next() {
    const int c = peek();
    if (c >= 0) ++pos_;
    return c;
  }
  int64_t offset() const { return start_ + pos_; }

 private:
  int fd_;
  unsigned char buffer_[kHeaderChunk];
  int64_t start_ = 0;  // file offset of buffer_[0]
  int length_ = 0;     // bytes held
  int pos_ = 0;        // next byte to hand out, 0..length_

  bool refill() {
    start_ += length_;
    pos_ = length_ = 0;
    for (;;) {
      const ssize_t n = pread(fd_, buffer_, sizeof buffer_, off_t(start_));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      length_ = int(n);
      return true;
    }
  }
};

// Whitespace and comments, which run from '#' to the end of the line.
void skipSeparators(HeaderBytes& in) {
  for (;;) {
    const int c = in.peek();
    if (isWhitespace(c)) {
      in.next();
    } else if (c == '#') {
      while (in.peek() >= 0 && in.peek() != '\n' && in.peek() != '\r') in.next();
    } else {
      return;
    }
  }
}

// A decimal field from 1 to 2^31-1.
int readField(HeaderBytes& in, const char* name) {
  skipSeparators(in);
  if (in.peek() < '0' || in.peek() > '9') {
    if (in.peek() < 0) refuse(std::string("the file ends before the ") + name);
    refuse(std::string("the ") + name + " is not a number");
  }
  int64_t value = 0;
  while (in.peek() >= '0' && in.peek() <= '9') {
    value = value * 10 + (in.next() - '0');
    if (value > INT32_MAX) refuse(std::string("the ") + name + " is too large");
  }
  if (value == 0) refuse(std::string("the ") + name + " is 0");
  return int(value);
}

Header readHeader(int fd) {
  HeaderBytes in(fd);
  Header header;
  in.next();  // 'P', as the test function saw
  header.channels = in.next() == '5' ? 1 : 3;
  header.width = readField(in, "width");
  header.height = readField(in, "height");
  header.maxval = readField(in, "maxval");
  if (header.maxval > kMaxSampleValue)
    refuse("maxval " + std::to_string(header.maxval) +
           " is above 255 (16-bit samples are not read)");
  if (int64_t(header.width) * header.height >= kMaxPixels)
    refuse(std::to_string(header.width) + " x " + std::to_string(header.height) +
           " is 2^31 pixels or more");
  // One whitespace byte ends the header; a file ending here has no samples.
  const int end = in.next();
  if (end >= 0 && !isWhitespace(end)) refuse("no whitespace after the maxval");
  header.rasterOffset = in.offset();
  return header;
}

bool testHeader(int, const unsigned char* header, int length) {
  if (length < kMagicLength + 1) return false;
  return header[0] == 'P' && (header[1] == '5' || header[1] == '6') && isWhitespace(header[2]);
}

Reader* buildReader(Read* iop, int fd, const unsigned char*, int) {
  // The reader owns the descriptor from here, so it is closed on every failure.
  try {
    return new ppmReader(iop, fd, readHeader(fd));
  } catch (...) {
    close(fd);
    throw;
  }
}

const Reader::Description description("ppm", buildReader, testHeader);

}  // namespace

ppmReader::ppmReader(Read* iop, int fd, const Header& header)
    : Reader(iop), fd(fd), header(header) {
  // Rounded to the nearest byte value, so 0 and maxval map to 0 and 255.
  for (int v = 0; v <= kMaxSampleValue; ++v)
    toByte[v] = v >= header.maxval ? 255 : uint8_t((v * 255 + header.maxval / 2) / header.maxval);
  int bits = 0;
  while ((1 << bits) <= header.maxval) ++bits;
  metaData.setData(Caldric::Image::Names::kBitsPerChannel, std::to_string(bits) + "-bit fixed");
  colorspace = 1;  // Netpbm samples are gamma-encoded: the sRGB table is the nearest
  set_info(header.width, header.height, 3);
}

ppmReader::~ppmReader() { close(fd); }

// Reads count samples from the file offset; those the file lacks are 0.
void ppmReader::readSamples(uint8_t* samples, int64_t offset, int64_t count) const {
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = pread(fd, samples + done, size_t(count - done), off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  std::memset(samples + done, 0, size_t(count - done));
}

void ppmReader::fillRow(int y, int x, int r, const ChannelSet& channels, Row& row) {
  const int count = r - x;
  const int stride = header.channels;
  std::vector<uint8_t> samples(size_t(count) * size_t(stride));
  // Host rows count from the bottom of the picture; the file stores the top first.
  const int64_t firstPixel = int64_t(height() - 1 - y) * width() + x;
  readSamples(samples.data(), header.rasterOffset + firstPixel * stride, int64_t(samples.size()));
  if (header.maxval != kMaxSampleValue)
    for (uint8_t& s : samples) s = toByte[s];

  for (Channel z = channels.first(); z; z = channels.next(z)) {
    float* out = row.writable(z) + x;
    if (z > Chan_Blue) {
      for (int i = 0; i < count; ++i) out[i] = z == Chan_Alpha ? 1.0f : 0.0f;
      continue;
    }
    // Grey gives the same sample to red, green and blue.
    const uint8_t* first = samples.data() + (stride == 3 ? z - 1 : 0);
    from_byte(z, out, first, nullptr, count, stride);
  }
}
