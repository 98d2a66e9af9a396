#pragma once

#include <Caldric/Image/Row.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
  void startThreads(int threads);
  bool forkedSinceStart() const;
  void leaveParentThreads();
  void restartAfterFork();
  void stopThreads();
  void work(Caldric::Image::Row& row, uint64_t seen);
  void runJobs(Caldric::Image::Row& row);

  std::vector<std::unique_ptr<Caldric::Image::Row>> rows_;  // one per thread
  std::vector<std::thread> threads_;
  int owner_ = 0;  // the process the threads run in

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  uint64_t generation_ = 0;  // one step per run(), so a worker joins each run once
  bool stopping_ = false;
  int busy_ = 0;
  const Job* job_ = nullptr;
  int count_ = 0;
  std::atomic<int> next_{0};
  std::exception_ptr failure_;
};

// The thread count a job uses when not told: the cores this process may run
// on (its CPU affinity), at most 16.
CALDRIC_RENDER_API int defaultThreads();

// The threads worth waking to fill the rows of a width x height frame: one
// for every `pixelsPerThread` pixels (64 Ki unless a row costs more than its
// fill), at least one, at most `threads` and the row count.
CALDRIC_RENDER_API int rowThreads(int threads, int width, int height,
                                  int64_t pixelsPerThread = int64_t(1) << 16);

}  // namespace Caldric::Render
