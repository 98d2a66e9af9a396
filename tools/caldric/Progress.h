#pragma once

#include <chrono>
#include <cstdint>

namespace caldric {

// "frame k of n, F frames/s, T left" on one rewritten line of stderr, shown only
// when stderr is a terminal and there is more than one frame. The line is
// cleared when this goes away, so a message printed after it starts clean.
class Progress {
 public:
  Progress();
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // done of total frames are done.
  void update(int64_t done, int64_t total);

 private:
  using Clock = std::chrono::steady_clock;

  bool terminal_;
  bool started_ = false;  // the line is cleared at the end
  Clock::time_point start_;
  Clock::time_point lastDrawn_;
};

}  // namespace caldric
