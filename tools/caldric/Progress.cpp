#include "Progress.h"

#include <unistd.h>

#include <cstdio>

namespace caldric {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

void formatDuration(char* out, size_t size, double seconds) {
  if (seconds < 60) {
    std::snprintf(out, size, "%.0f s", seconds);
    return;
  }
  const long total = long(seconds + 0.5);
  if (total < 3600) {
    std::snprintf(out, size, "%ld min %02ld s", total / 60, total % 60);
    return;
  }
  std::snprintf(out, size, "%ld h %02ld min", total / 3600, total / 60 % 60);
}

}  // namespace

Progress::Progress(int64_t frames)
    : shown_(frames > 1 && isatty(STDERR_FILENO)),
      total_(frames),
      start_(Clock::now()),
      lastDrawn_(start_) {}

Progress::~Progress() {
  if (shown_ && done_ > 0) std::fputs("\r\033[K", stderr);
}

void Progress::frameDone() {
  ++done_;
  if (!shown_) return;
  const Clock::time_point now = Clock::now();
  if (now - lastDrawn_ < kRedrawInterval && done_ < total_) return;
  lastDrawn_ = now;

  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double rate = elapsed > 0 ? double(done_) / elapsed : 0;
  char left[32] = "?";
  if (rate > 0) formatDuration(left, sizeof left, double(total_ - done_) / rate);
  std::fprintf(stderr, "\rcaldric: frame %lld of %lld, %.1f frames/s, %s left\033[K",
               static_cast<long long>(done_), static_cast<long long>(total_), rate, left);
  std::fflush(stderr);
}

}  // namespace caldric
