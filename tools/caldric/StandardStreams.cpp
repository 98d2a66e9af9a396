#include "StandardStreams.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "Commands.h"

namespace caldric {

void checkStandardOutput() {
  static bool lost = false;  // reported once; what follows would be lost as well
  if (lost) return;
  // std::cout goes through stdout (it is synchronised with stdio), so both
  // flushes reach the same buffer; the error flag remembers an earlier loss.
  errno = 0;
  std::cout.flush();
  std::fflush(stdout);
  const int error = errno;
  if (!std::ferror(stdout) && std::cout.good()) return;
  lost = true;
  __fpurge(stdout);  // what could not be written is dropped, not tried again
  throw FileError(kStandardOutputName,
                  error != 0 ? std::strerror(error) : "some of the output could not be written",
                  error);
}

namespace {

bool standardInputClosed = false;  // at start: fd 0 then holds /dev/null, opened to fail
bool standardInputTaken = false;
int64_t standardInputLimit = kDefaultMaxInputBytes;

bool writeAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= size_t(n);
  }
  return true;
}

// Standard input itself when it is a regular file read from its start: the
// reader can seek in it as it is, so nothing is copied. -1 otherwise.
int standardInputAsFile() {
  struct stat info;
  if (fstat(STDIN_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  if (lseek(STDIN_FILENO, 0, SEEK_CUR) != 0) return -1;  // what is left of it is the input
  return fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
}

}  // namespace

void reserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Opened for the other direction, as coreutils does: using it fails
    // rather than reading nothing or writing into the void.
    const int null = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (null < 0) _exit(1);  // nothing can be said: there is no stderr
    if (null != fd) {
      dup2(null, fd);
      close(null);
    }
    if (fd == 0) standardInputClosed = true;
  }
}

void limitStandardInput(int64_t bytes) { standardInputLimit = bytes; }

int spoolStandardInput() {
  const int spool = memfd_create("caldric-stdin", MFD_CLOEXEC);
  if (spool < 0) {
    const int error = errno;
    throw FileError(kStandardInputName,
                    std::string("cannot hold it in memory: ") + std::strerror(error), error);
  }
  char buffer[1 << 16];
  int64_t total = 0;
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    if (n > 0 && standardInputLimit - total < n) {
      close(spool);
      throw FileError(kStandardInputName, "more than " + std::to_string(standardInputLimit) +
                                              " bytes on standard input");
    }
    if (n < 0 || !writeAll(spool, buffer, size_t(n))) {
      const int error = errno;
      close(spool);
      throw FileError(kStandardInputName, std::strerror(error), error);
    }
    total += n;
  }
  lseek(spool, 0, SEEK_SET);
  return spool;
}

std::string inputName(const std::string& file) { return file == "-" ? kStandardInputName : file; }

Caldric::Render::Input inputFor(const std::string& file) {
  if (file != "-") return {file, -1};
  if (standardInputClosed) throw FileError(kStandardInputName, "standard input is closed");
  if (standardInputTaken) throw FileError(kStandardInputName, "standard input can be read once");
  // Copying a terminal would wait for the user to type a GIF and end it.
  if (isatty(STDIN_FILENO))
    throw FileError(kStandardInputName,
                    "standard input is a terminal: pipe or redirect the file into it");
  standardInputTaken = true;
  const int direct = standardInputAsFile();
  return {kStandardInputName, direct >= 0 ? direct : spoolStandardInput()};
}

std::unique_ptr<Caldric::Image::Read> openInput(const std::string& file,
                                                const Caldric::Image::ReadOptions& options) {
  const Caldric::Render::Input input = inputFor(file);
  if (input.descriptor < 0) return std::make_unique<Caldric::Image::Read>(input.name, options);
  return std::make_unique<Caldric::Image::Read>(input.descriptor, input.name, options);
}

}  // namespace caldric
