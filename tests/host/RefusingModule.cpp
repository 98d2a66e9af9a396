// A test plug-in whose readers fail as a reader may, or misbehave as a
// careless one might: "toolarge" files are refused for their size, "nomemory"
// files run out of memory, "throwsint" makes the build function throw an int,
// "testthrows" makes the test function throw, "stale" builds a reader whose
// abiCheck says another version, and "short" reports what the header buffer
// holds past the file's end; "deliveries" files are read by a reader that
// delivers each channel its own way, as readers may. The format is the file's
// first bytes.

#include <Caldric/Image/LUT.h>
#include <Caldric/Image/Reader.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <stdexcept>

using namespace Caldric::Image;

namespace {

bool startsWith(const unsigned char* header, int length, const char* word) {
  const int size = int(std::strlen(word));
  return length >= size && std::memcmp(header, word, size_t(size)) == 0;
}

bool isTooLarge(int, const unsigned char* header, int length) {
  return startsWith(header, length, "toolarge");
}
bool isNoMemory(int, const unsigned char* header, int length) {
  return startsWith(header, length, "nomemory");
}

Reader* refuseSize(Read*, int fd, const unsigned char*, int) {
  close(fd);
  throw PictureTooLarge(50000, 60000);
}
Reader* runOutOfMemory(Read*, int fd, const unsigned char*, int) {
  close(fd);
  throw std::bad_alloc();
}

bool isThrowsInt(int, const unsigned char* header, int length) {
  return startsWith(header, length, "throwsint");
}
Reader* throwAnInt(Read*, int fd, const unsigned char*, int) {
  close(fd);
  throw 42;
}

bool testThrows(int, const unsigned char* header, int length) {
  if (startsWith(header, length, "testthrows")) throw 7;
  return false;
}
Reader* neverBuilt(Read*, int fd, const unsigned char*, int) {
  close(fd);
  return nullptr;
}

class StaleReader : public Reader {
 public:
  StaleReader(Read* iop, int fd) : Reader(iop) { close(fd); }
  int abiCheck() const override { return kReaderAbiVersion + 1; }
  void fillRow(int, int, int, const ChannelSet&, Row&) override {}
};
bool isStale(int, const unsigned char* header, int length) {
  return startsWith(header, length, "stale");
}
Reader* buildStale(Read* iop, int fd, const unsigned char*, int) {
  return new StaleReader(iop, fd);
}

constexpr int kHeaderBytes = 32;
bool isShort(int, const unsigned char* header, int length) {
  return startsWith(header, length, "short");
}
Reader* reportHeaderTail(Read*, int fd, const unsigned char* header, int length) {
  close(fd);
  for (int i = length; i < kHeaderBytes; ++i)
    if (header[i] != 0) throw std::runtime_error("bytes past the end are not zero");
  throw std::runtime_error("bytes past the end are zero");
}

// 9 x 2 RGBA. Sample (x, y) of channel z is 40 * z + 9 * y + x, and each
// channel reaches the row its own way: red in one from_byte call, green
// written as floats, blue premultiplied by alpha, alpha in two calls, the
// second half first.
class DeliveriesReader : public Reader {
 public:
  DeliveriesReader(Read* iop, int fd) : Reader(iop) {
    close(fd);
    set_info(kWidth, 2, 4);
  }
  void fillRow(int y, int x, int r, const ChannelSet& channels, Row& row) override {
    unsigned char samples[5][kWidth];
    for (int z = 1; z <= 4; ++z)
      for (int i = 0; i < kWidth; ++i) samples[z][i] = (unsigned char)(40 * z + 9 * y + i);
    const int count = r - x;
    if (channels.contains(Chan_Red))
      from_byte(Chan_Red, row.writable(Chan_Red) + x, samples[1] + x, nullptr, count);
    if (channels.contains(Chan_Green))
      for (int i = x; i < r; ++i)
        row.writable(Chan_Green)[i] = lut()->table(Chan_Green)[samples[2][i]];
    if (channels.contains(Chan_Blue))
      from_byte(Chan_Blue, row.writable(Chan_Blue) + x, samples[3] + x, samples[4] + x, count);
    if (channels.contains(Chan_Alpha)) {
      const int half = count / 2;
      float* alpha = row.writable(Chan_Alpha);
      from_byte(Chan_Alpha, alpha + x + half, samples[4] + x + half, nullptr, count - half);
      from_byte(Chan_Alpha, alpha + x, samples[4] + x, nullptr, half);
    }
  }
  static constexpr int kWidth = 9;
};
bool isDeliveries(int, const unsigned char* header, int length) {
  return startsWith(header, length, "deliveries");
}
Reader* buildDeliveries(Read* iop, int fd, const unsigned char*, int) {
  return new DeliveriesReader(iop, fd);
}

const Reader::Description deliveries("deliveries", buildDeliveries, isDeliveries);
const Reader::Description tooLarge("toolarge", refuseSize, isTooLarge);
const Reader::Description noMemory("nomemory", runOutOfMemory, isNoMemory);
const Reader::Description throwsInt("throwsint", throwAnInt, isThrowsInt);
const Reader::Description throwingTest("testthrows", neverBuilt, testThrows);
const Reader::Description stale("stale", buildStale, isStale);
const Reader::Description shortFile("short", reportHeaderTail, isShort);

}  // namespace
