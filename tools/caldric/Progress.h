#pragma once

#include <chrono>
#include <cstdint>

namespace caldric {

// "frame k of n, F frames/s, T left" on one rewritten line of stderr, shown only
// when stderr is a terminal and there is more than one frame. The line is
// cleared when this goes away, so a message printed after it starts clean.
class Progress {
 public:
  explicit Progress(int64_t frames);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void frameDone();

 private:
  using Clock = std::chrono::steady_clock;

  bool shown_;
  int64_t total_;
  int64_t done_ = 0;
  Clock::time_point start_;
  Clock::time_point lastDrawn_;
};

}  // namespace caldric
