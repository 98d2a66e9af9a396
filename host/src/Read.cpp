#include "Caldric/Image/Read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "Caldric/Image/Plugins.h"

namespace Caldric {
namespace Image {

namespace {

constexpr int kHeaderBytes = 32;  // what every test function gets to look at

// Reads up to kHeaderBytes from the start without moving the descriptor's
// offset, so the reader finds the file as it was opened.
ssize_t readHeader(int fd, unsigned char* header) {
  ssize_t total = 0;
  while (total < kHeaderBytes) {
    ssize_t n = pread(fd, header + total, size_t(kHeaderBytes - total), total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    total += n;
  }
  return total;
}

Error fileError(const std::string& filename, const std::string& what) {
  return Error(filename + ": " + what);
}

const Reader::Description* findFormat(int fd, const unsigned char* header, int length,
                                      std::string& module) {
  for (const Plugins::Format& format : Plugins::formats()) {
    if (format.description->test(fd, header, length)) {
      module = format.module;
      return format.description;
    }
  }
  return nullptr;
}

Lut lutFor(const ReadOptions& options, const Reader& reader) {
  if (options.lut) return *options.lut;
  return reader.getDefaultColorspace() == 0 ? Lut::linear : Lut::srgb;
}

}  // namespace

Read::Read(const std::string& filename, const ReadOptions& options) : filename_(filename) {
  Plugins::load();

  int fd = open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fileError(filename, std::strerror(errno));

  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    throw fileError(filename, "is a folder, not a file");
  }
  unsigned char header[kHeaderBytes];
  ssize_t length = readHeader(fd, header);
  if (length < 0) {
    int err = errno;
    close(fd);
    throw fileError(filename, std::strerror(err));
  }
  const Reader::Description* description = findFormat(fd, header, int(length), module_);
  if (!description) {
    close(fd);
    throw FormatError(filename + ": not a format any plug-in reads");
  }
  format_ = description->name;

  // From here the descriptor belongs to the build function: it closes it
  // itself when it fails.
  Reader* reader = nullptr;
  try {
    reader = description->constructor(this, fd, header, int(length));
  } catch (const std::bad_alloc&) {
    throw AllocationError(filename + ": not enough memory to read it");
  } catch (const std::exception& e) {
    throw fileError(filename, e.what());
  }
  if (!reader) throw fileError(filename, "the " + format_ + " plug-in made no reader");
  reader_.reset(reader);
  if (reader_->abiCheck() != kReaderAbiVersion)
    throw fileError(filename, "the " + format_ + " plug-in was built for another host version");

  lut_ = &LUT::get(lutFor(options, *reader_));
  reader_->setLUT(lut_);
}

Read::~Read() = default;

void Read::prepareFrame(int frame) {
  setFrame(frame);
  prepareFrame();
}

void Read::prepareFrame() { reader_->prepareFrame(); }

void Read::fillRow(int y, int x, int r, const ChannelSet& channels, Row& row) const {
  if (y < 0 || y >= height() || x < 0 || x > r || r > width())
    throw fileError(filename_, "row " + std::to_string(y) + " span " + std::to_string(x) + ".." +
                                   std::to_string(r) + " lies outside the " +
                                   std::to_string(width()) + " x " + std::to_string(height()) +
                                   " picture");
  if (r > row.width()) throw fileError(filename_, "row buffer narrower than the span");
  reader_->fillRow(y, x, r, channels, row);
}

}  // namespace Image
}  // namespace Caldric
