// A test plug-in whose readers fail as a reader may: "toolarge" files are
// refused for their size, "nomemory" files run out of memory. The format is
// the file's first bytes.

#include <Caldric/Image/Reader.h>
#include <unistd.h>

#include <cstring>
#include <new>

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

const Reader::Description tooLarge("toolarge", refuseSize, isTooLarge);
const Reader::Description noMemory("nomemory", runOutOfMemory, isNoMemory);

}  // namespace
