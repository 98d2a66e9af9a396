/*
 * Estimates the time left from the average rate since construction and redraws one status line
 * with it, at most about ten times a second until the last frame. The destructor wipes the line
 * once update has got past its terminal and frame-count checks.
 */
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
  // Rounded to whole seconds before it is split, so 119.6 gives 2 min 00 s and not 1 min 60 s.
  const long total = long(seconds + 0.5);
  if (total < 3600) {
    std::snprintf(out, size, "%ld min %02ld s", total / 60, total % 60);
    return;
  }
  std::snprintf(out, size, "%ld h %02ld min", total / 3600, total / 60 % 60);
}

}  // namespace

Progress::Progress() : terminal_(isatty(STDERR_FILENO)), start_(Clock::now()), lastDrawn_(start_) {}

Progress::~Progress() {
  if (started_) std::fputs("\r\033[K", stderr);
}

void Progress::update(int64_t done, int64_t total) {
  if (!terminal_ || total <= 1) return;
  started_ = true;
  const Clock::time_point now = Clock::now();
  // The last frame skips the interval, so the final count is drawn.
  if (now - lastDrawn_ < kRedrawInterval && done < total) return;
  lastDrawn_ = now;

  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double rate = elapsed > 0 ? double(done) / elapsed : 0;
  char left[32] = "?";
  if (rate > 0) formatDuration(left, sizeof left, double(total - done) / rate);
  std::fprintf(stderr, "\rcaldric: frame %lld of %lld, %.1f frames/s, %s left\033[K",
               static_cast<long long>(done), static_cast<long long>(total), rate, left);
  std::fflush(stderr);
}

}  // namespace caldric
