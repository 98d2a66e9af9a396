#pragma once

#include <Caldric/Image/Row.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "Export.h"

namespace Caldric::Render {

// Threads that fill rows between two prepareFrame() calls. Each thread owns one
// Row and takes whole rows in turn, so what a row holds never depends on the
// number of threads or on which thread filled it.
class CALDRIC_RENDER_API RowPool {
 public:
  using Job = std::function<void(int index, Caldric::Image::Row& row)>;

  // With threads == 1 the jobs run on the calling thread. Threads the system
  // refuses to start are done without: fewer threads, down to the caller alone.
  RowPool(int threads, int rowWidth, Caldric::Image::ChannelSet channels);
  ~RowPool();
  RowPool(const RowPool&) = delete;
  RowPool& operator=(const RowPool&) = delete;

  // Calls job(i, row) once for every i in [0, count) and returns when all are
  // done. The first exception a job throws is rethrown here; rows not started
  // by then are skipped. In a child forked after the threads started, it
  // starts threads of the child's own first, and the destructor leaves the
  // parent's alone.
  void run(int count, const Job& job);

 private:
  class Impl;  // the threads, their rows, and the lock and conditions they meet on
  std::unique_ptr<Impl> impl_;
};

// The most threads a job may be given (caldric's --threads, Python's threads=).
constexpr int kMaxThreads = 1024;

// The thread count a job uses when not told: the cores this process may run
// on (its CPU affinity), at most 16.
CALDRIC_RENDER_API int defaultThreads();

// The threads worth waking to fill the rows of a width x height frame: one
// for every `pixelsPerThread` pixels (64 Ki unless a row costs more than its
// fill), at least one, at most `threads` and the row count.
CALDRIC_RENDER_API int rowThreads(int threads, int width, int height,
                                  int64_t pixelsPerThread = int64_t(1) << 16);

}  // namespace Caldric::Render
