// A test plug-in whose readers fail as a reader may, or misbehave as a
// careless one might: "toolarge" files are refused for their size, "nomemory"
// files run out of memory, "throwsint" makes the build function throw an int,
// "testthrows" makes the test function throw, "stale" builds a reader whose
// abiCheck says another version, and "short" reports what the header buffer
// holds past the file's end. The format is the file's first bytes.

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
Reader* buildStale(Read* iop, int fd, const unsigned char*, int) { return new StaleReader(iop, fd); }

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

const Reader::Description tooLarge("toolarge", refuseSize, isTooLarge);
const Reader::Description noMemory("nomemory", runOutOfMemory, isNoMemory);
const Reader::Description throwsInt("throwsint", throwAnInt, isThrowsInt);
const Reader::Description throwingTest("testthrows", neverBuilt, testThrows);
const Reader::Description stale("stale", buildStale, isStale);
const Reader::Description shortFile("short", reportHeaderTail, isShort);

}  // namespace
