#include "StandardStreams.h"

#include <stdio_ext.h>
#include <sys/mman.h>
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
                  error != 0 ? std::strerror(error) : "some of the output could not be written");
}

namespace {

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

}  // namespace

int spoolStandardInput() {
  const int spool = memfd_create("caldric-stdin", MFD_CLOEXEC);
  if (spool < 0)
    throw FileError(kStandardInputName,
                    std::string("cannot hold it in memory: ") + std::strerror(errno));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    if (n < 0 || !writeAll(spool, buffer, size_t(n))) {
      const int error = errno;
      close(spool);
      throw FileError(kStandardInputName, std::strerror(error));
    }
  }
  lseek(spool, 0, SEEK_SET);
  return spool;
}

std::string inputName(const std::string& file) { return file == "-" ? kStandardInputName : file; }

Caldric::Render::Input inputFor(const std::string& file) {
  if (file != "-") return {file, -1};
  return {kStandardInputName, spoolStandardInput()};
}

std::unique_ptr<Caldric::Image::Read> openInput(const std::string& file,
                                                const Caldric::Image::ReadOptions& options) {
  const Caldric::Render::Input input = inputFor(file);
  if (input.descriptor < 0) return std::make_unique<Caldric::Image::Read>(input.name, options);
  return std::make_unique<Caldric::Image::Read>(input.descriptor, input.name, options);
}

}  // namespace caldric
