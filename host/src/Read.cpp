#include "Caldric/Image/Read.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>

#include "ByteRows.h"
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

Error fileError(const std::string& filename, const std::string& what, int systemError = 0) {
  return Error(filename + ": " + what, ErrorKind::file, systemError);
}

Error systemFailure(const std::string& filename, int error) {
  return fileError(filename, std::strerror(error), error);
}

// A test function that throws refuses the file, whatever it throws.
bool accepts(const Plugins::Format& format, int fd, const unsigned char* header, int length,
             const std::string& filename) {
  try {
    return format.description->test(fd, header, length);
  } catch (const std::exception& e) {
    throw fileError(filename, "the " + format.name + " plug-in failed testing it: " + e.what());
  } catch (...) {
    throw fileError(filename, "the " + format.name + " plug-in failed testing it");
  }
}

const Reader::Description* findFormat(int fd, const unsigned char* header, int length,
                                      const std::string& filename, std::string& module) {
  for (const Plugins::Format& format : Plugins::formats()) {
    if (accepts(format, fd, header, length, filename)) {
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

// Why a file that is not a regular file (or a block device) is refused: a
// FIFO or a terminal cannot be read from the start again, and opening one may
// wait for a writer forever.
std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder, not a file";
  if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  if (S_ISCHR(mode)) return "is a character device, not a regular file";
  return "is not a regular file";
}

// Opens without blocking, so a FIFO with no writer is refused rather than
// waited on, then reads as usual.
int openRegularFile(const std::string& filename) {
  const int fd = open(filename.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw systemFailure(filename, errno);
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    throw systemFailure(filename, error);
  }
  if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
    close(fd);
    throw fileError(filename, kindOf(info.st_mode));
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The limit a Read enforces: the largest int64_t stands for none.
int64_t pixelLimit(const std::string& filename, int64_t maxPixels) {
  if (maxPixels < 0) throw fileError(filename, "a pixel limit cannot be negative");
  return maxPixels == 0 ? std::numeric_limits<int64_t>::max() : maxPixels;
}

// CALDRIC_MAX_PIXELS: decimal digits, 0 for no limit. Unset or empty: the default.
int64_t maxPixelsFromEnvironment(const std::string& filename) {
  const char* text = std::getenv("CALDRIC_MAX_PIXELS");
  if (!text || !*text) return kDefaultMaxPixels;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0' || errno == ERANGE)
    throw fileError(filename, std::string("CALDRIC_MAX_PIXELS is \"") + text +
                                  "\", not a number of pixels (0 for no limit)");
  return value;
}

std::string tooLargeMessage(const std::string& filename, const PictureTooLarge& e) {
  std::string message = filename + ": the picture is too large: " + std::to_string(e.width) +
                        " x " + std::to_string(e.height) + " pixels";
  if (e.limit > 0) message += ", more than the limit of " + std::to_string(e.limit) + " pixels";
  return message;
}

// Why no format can read anything: no module loaded at all.
std::string noPluginLoaded() {
  std::string why;
  for (const std::string& error : Plugins::loadErrors()) why += (why.empty() ? "" : "; ") + error;
  if (!why.empty()) return "no plug-in could be loaded: " + why;
  return "no plug-in could be loaded: no module (*.so) in " + Plugins::searchPathText();
}

// The registered hint of that name, or null when no format declares one.
const Reader::Hint* declaredHint(const std::string& name) {
  for (const Plugins::Format& format : Plugins::formats()) {
    for (const Reader::Hint* h = format.description->hints; h && h->name; ++h)
      if (name == h->name) return h;
  }
  return nullptr;
}

std::string valuesOf(const Reader::Hint& hint) {
  std::string values;
  for (const char* const* v = hint.values; v && *v; ++v)
    values += (values.empty() ? "" : ", ") + std::string(*v);
  return values;
}

// Refuses a hint no format declares, or a value its declaration lacks, before
// any file is touched.
void checkHints(const std::map<std::string, std::string>& hints) {
  if (Plugins::formats().empty()) return;  // open() says why nothing can read the file
  for (const auto& [name, value] : hints) {
    const Reader::Hint* hint = declaredHint(name);
    if (!hint) throw UsageError("no reader accepts the hint \"" + name + "\"");
    bool known = false;
    for (const char* const* v = hint->values; v && *v; ++v) known = known || value == *v;
    if (!known)
      throw UsageError("the hint \"" + name + "\" takes " + valuesOf(*hint) + ", not \"" + value +
                       "\"");
  }
}

// The descriptor each open Read gave its reader. A forked child shares the
// parent's open file, and with it one file offset: a reader that seeks and
// reads in the parent or a sibling moves it under this one, and each reads
// the other's bytes. So a child reopens each regular file for an offset of
// its own, under the same descriptor number, at the same offset.
struct OpenFiles {
  std::mutex mutex;  // held only to add or remove a file, and across a fork
  std::map<const Read*, int> descriptors;
};

OpenFiles& openFiles();

// Only system calls: a child forked from C may run nothing else before exec.
void reopenInChild(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
  char link[32] = "/proc/self/fd/";
  char digits[12];
  int count = 0;
  for (unsigned n = unsigned(fd); count == 0 || n > 0; n /= 10)
    digits[count++] = char('0' + n % 10);
  size_t at = std::strlen(link);
  while (count > 0) link[at++] = digits[--count];
  link[at] = '\0';
  const off_t offset = lseek(fd, 0, SEEK_CUR);
  const int flags = fcntl(fd, F_GETFD);
  const int fresh = ::open(link, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fresh < 0) return;  // no /proc: the file stays shared
  if (dup3(fresh, fd, flags >= 0 && (flags & FD_CLOEXEC) ? O_CLOEXEC : 0) == fd)
    lseek(fd, offset, SEEK_SET);
  ::close(fresh);
}

OpenFiles& openFiles() {
  static OpenFiles* files = [] {
    auto* made = new OpenFiles;  // never destroyed: a Read may outlive static destructors
    pthread_atfork([] { openFiles().mutex.lock(); }, [] { openFiles().mutex.unlock(); },
                   [] {
                     for (const auto& [read, fd] : openFiles().descriptors) reopenInChild(fd);
                     openFiles().mutex.unlock();
                   });
    return made;
  }();
  return *files;
}

}  // namespace

Read::Read(const std::string& filename, const ReadOptions& options) : filename_(filename) {
  Plugins::load();
  checkHints(options.hints);
  open(openRegularFile(filename), options);
}

Read::Read(int fd, const std::string& name, const ReadOptions& options) : filename_(name) {
  Plugins::load();
  try {
    checkHints(options.hints);
  } catch (...) {
    close(fd);
    throw;
  }
  open(fd, options);
}

const char* Read::hint(const std::string& name) const {
  const auto found = hints_.find(name);
  return found == hints_.end() ? nullptr : found->second.c_str();
}

void Read::open(int fd, const ReadOptions& options) {
  const std::string& filename = filename_;
  try {
    maxPixels_ = pixelLimit(filename, options.maxPixels == kMaxPixelsFromEnvironment
                                          ? maxPixelsFromEnvironment(filename)
                                          : options.maxPixels);
  } catch (const Error&) {
    close(fd);
    throw;
  }
  unsigned char header[kHeaderBytes] = {};  // past a short file's end: zeros
  ssize_t length = readHeader(fd, header);
  if (length < 0) {
    int err = errno;
    close(fd);
    throw systemFailure(filename, err);
  }
  if (Plugins::formats().empty()) {
    close(fd);
    throw fileError(filename, noPluginLoaded());
  }
  const Reader::Description* description = nullptr;
  try {
    description = findFormat(fd, header, int(length), filename, module_);
  } catch (const Error&) {
    close(fd);
    throw;
  }
  if (!description) {
    close(fd);
    throw FormatError(filename + ": not a format any plug-in reads");
  }
  format_ = description->name;
  hints_ = options.hints;

  // From here the descriptor belongs to the build function: it closes it
  // itself when it fails.
  Reader* reader = nullptr;
  try {
    reader = description->constructor(this, fd, header, int(length));
  } catch (const PictureTooLarge& e) {
    throw PictureTooLargeError(tooLargeMessage(filename, e));
  } catch (const std::bad_alloc&) {
    throw AllocationError(filename + ": " + kNoMemoryToRead);
  } catch (const std::exception& e) {
    throw fileError(filename, e.what());
  } catch (...) {
    // Not a std::exception: nothing says what went wrong, and the descriptor
    // may still be open.
    throw fileError(filename, "the " + format_ + " plug-in failed with an unknown exception");
  }
  if (!reader) throw fileError(filename, "the " + format_ + " plug-in made no reader");
  reader_.reset(reader);
  if (reader_->abiCheck() != kReaderAbiVersion)
    throw fileError(filename, "the " + format_ + " plug-in was built for another host version");

  lut_ = &LUT::get(lutFor(options, *reader_));
  reader_->setLUT(lut_);
  OpenFiles& files = openFiles();
  std::lock_guard<std::mutex> lock(files.mutex);
  files.descriptors[this] = fd;
}

// The reader closes its descriptor as it is destroyed, after this.
Read::~Read() {
  OpenFiles& files = openFiles();
  std::lock_guard<std::mutex> lock(files.mutex);
  files.descriptors.erase(this);
}

std::optional<FrameInfo> Read::frameInfo(int frame) const {
  if (frame < firstFrame() || frame > lastFrame())
    throw fileError(filename_, "frame " + std::to_string(frame) + " lies outside the frames " +
                                   std::to_string(firstFrame()) + "-" +
                                   std::to_string(lastFrame()));
  FrameInfo info;
  if (!reader_->frameInfo(frame, info)) return std::nullopt;
  return info;
}

void Read::prepareFrame(int frame) {
  setFrame(frame);
  prepareFrame();
}

void Read::prepareFrame() {
  try {
    reader_->prepareFrame();
  } catch (const std::exception&) {
    throw;
  } catch (...) {
    throw fileError(filename_, "the " + format_ + " plug-in failed with an unknown exception");
  }
}

void Read::fillRow(int y, int x, int r, const ChannelSet& channels, Row& row) const {
  if (y < 0 || y >= height() || x < 0 || x > r || r > width())
    throw fileError(filename_, "row " + std::to_string(y) + " span " + std::to_string(x) + ".." +
                                   std::to_string(r) + " lies outside the " +
                                   std::to_string(width()) + " x " + std::to_string(height()) +
                                   " picture");
  if (r > row.width()) throw fileError(filename_, "row buffer narrower than the span");
  try {
    if (row.bytes())
      fillBytes(y, x, r, channels, row);
    else
      reader_->fillRow(y, x, r, channels, row);
  } catch (const std::exception&) {
    throw;
  } catch (...) {
    throw fileError(filename_, "the " + format_ + " plug-in failed with an unknown exception");
  }
}

namespace {

// Sets the thread's byte row for the length of one reader call.
class FillingBytes {
 public:
  explicit FillingBytes(Row& row) { detail::byteRow = &row; }
  ~FillingBytes() { detail::byteRow = nullptr; }
  FillingBytes(const FillingBytes&) = delete;
  FillingBytes& operator=(const FillingBytes&) = delete;
};

// Makes a row hold floats for the length of one reader call.
class HoldingFloats {
 public:
  explicit HoldingFloats(Row& row) : row_(row), bytes_(row.bytes()) { row.holdBytes(nullptr); }
  ~HoldingFloats() { row_.holdBytes(bytes_); }
  HoldingFloats(const HoldingFloats&) = delete;
  HoldingFloats& operator=(const HoldingFloats&) = delete;

 private:
  Row& row_;
  uint8_t* bytes_;
};

}  // namespace

// The reader fills the span as usual; from_byte copies what it delivers into
// the row's bytes and notes the columns of each channel. A reader that
// delivered a channel otherwise (floats written itself, premultiplied
// samples, its own threads) has the span filled again as floats, which the
// table's exact inverse turns into the same bytes.
void Read::fillBytes(int y, int x, int r, const ChannelSet& channels, Row& row) const {
  for (Channel z = channels.first(); z; z = channels.next(z))
    if (row.channels_.contains(z)) row.delivered_[z] = {x, x, false};
  {
    FillingBytes filling(row);
    reader_->fillRow(y, x, r, channels, row);
  }
  bool copied = true;
  for (Channel z = channels.first(); z; z = channels.next(z)) {
    const Row::Delivery& d = row.delivered_[z];
    if (row.channels_.contains(z) && (d.broken || d.begin != x || d.end != r)) copied = false;
  }
  if (copied) return;
  uint8_t* bytes = row.bytes();
  {
    HoldingFloats floats(row);
    reader_->fillRow(y, x, r, channels, row);
  }
  const int pixel = row.channels_.size();
  for (Channel z = channels.first(); z; z = channels.next(z)) {
    if (!row.channels_.contains(z)) continue;
    lut_->to_bytes(z, bytes + size_t(x) * size_t(pixel) + size_t(row.slot_[z]), pixel,
                   row.planes_[z] + x, r - x);
  }
}

}  // namespace Image
}  // namespace Caldric
