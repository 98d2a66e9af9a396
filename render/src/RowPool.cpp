#include <Caldric/Render/RowPool.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace Caldric::Render {

using Caldric::Image::ChannelSet;
using Caldric::Image::Row;

int defaultThreads() {
  // The cores this process may run on (taskset, a container's cpuset), not
  // all the machine has.
  cpu_set_t cores;
  const int allowed = sched_getaffinity(0, sizeof cores, &cores) == 0
                          ? CPU_COUNT(&cores)
                          : int(std::thread::hardware_concurrency());
  return std::clamp(allowed, 1, 16);
}

// Waking a thread costs more than filling a few rows: 1024 frames of 16 x 16
// took 272 ms on 15 threads and 10 ms on one, and 15 threads read an
// 800 x 600 animation in 185 ms, one in 118. A thread fills whole rows, so
// more threads than rows would only wait.
int rowThreads(int threads, int width, int height, int64_t pixelsPerThread) {
  const int64_t pixels = int64_t(std::max(width, 0)) * std::max(height, 0);
  const int useful = std::max(1, std::min(threads, height));
  return int(std::clamp<int64_t>(pixels / std::max<int64_t>(pixelsPerThread, 1), 1, useful));
}

class RowPool::Impl {
 public:
  Impl(int threads, int rowWidth, ChannelSet channels);
  ~Impl();
  void run(int count, const Job& job);

 private:
  void startThreads(int threads);
  bool forkedSinceStart() const;
  void leaveParentThreads();
  void restartAfterFork();
  void stopThreads();
  void work(Row& row, uint64_t seen);
  void runJobs(Row& row);

  std::vector<std::unique_ptr<Row>> rows_;  // one per thread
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

RowPool::RowPool(int threads, int rowWidth, ChannelSet channels)
    : impl_(std::make_unique<Impl>(threads, rowWidth, channels)) {}

RowPool::~RowPool() = default;

void RowPool::run(int count, const Job& job) { impl_->run(count, job); }

RowPool::Impl::Impl(int threads, int rowWidth, ChannelSet channels) {
  threads = std::max(threads, 1);
  // Rows are made here, where running out of memory can still be reported.
  for (int i = 0; i < threads; ++i) rows_.push_back(std::make_unique<Row>(rowWidth, channels));
  if (threads > 1) startThreads(threads);
  rows_.resize(std::max<size_t>(threads_.size(), 1));
}

// The system may refuse a thread (a process limit, a small container): the
// work goes on with the threads that started, or on the calling thread alone.
void RowPool::Impl::startThreads(int threads) {
  owner_ = int(getpid());
  // A worker joins the runs after the one now current. In a forked child the
  // count is the parent's: a worker starting from 0 would take the parent's
  // last run for a new one, run its stale job and count itself done twice.
  const uint64_t current = generation_;
  for (int i = 0; i < threads; ++i) {
    Row* row = rows_[size_t(i)].get();
    try {
      threads_.emplace_back([this, row, current] { work(*row, current); });
    } catch (const std::system_error&) {
      break;
    }
  }
  if (threads_.size() == 1) stopThreads();  // one worker is no faster than the caller
}

void RowPool::Impl::stopThreads() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

RowPool::Impl::~Impl() {
  if (forkedSinceStart()) leaveParentThreads();
  stopThreads();
}

bool RowPool::Impl::forkedSinceStart() const {
  return !threads_.empty() && owner_ != int(getpid());
}

// A forked child has only the thread that forked: the workers are the
// parent's, and so is whatever state of the lock they left. They can be
// neither stopped nor joined here, so the child leaves them be (the thread
// objects are kept, never destroyed) and makes the lock and the conditions
// anew without destroying the old ones, which may be held or waited on.
void RowPool::Impl::leaveParentThreads() {
  new std::vector<std::thread>(std::move(threads_));
  threads_.clear();
  new (&mutex_) std::mutex;
  new (&wake_) std::condition_variable;
  new (&done_) std::condition_variable;
  stopping_ = false;
  busy_ = 0;
}

// The child's first run starts workers of its own.
void RowPool::Impl::restartAfterFork() {
  const int threads = int(threads_.size());
  leaveParentThreads();
  startThreads(threads);
  rows_.resize(std::max<size_t>(threads_.size(), 1));
}

void RowPool::Impl::run(int count, const Job& job) {
  if (forkedSinceStart()) restartAfterFork();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &job;
    count_ = count;
    next_ = 0;
    failure_ = nullptr;
  }
  if (threads_.empty()) {
    runJobs(*rows_[0]);
  } else {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = int(threads_.size());
      ++generation_;
    }
    wake_.notify_all();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
  }
  if (failure_) std::rethrow_exception(failure_);
}

void RowPool::Impl::work(Row& row, uint64_t seen) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    runJobs(row);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--busy_ == 0) done_.notify_one();
  }
}

void RowPool::Impl::runJobs(Row& row) {
  for (int i = next_++; i < count_; i = next_++) {
    try {
      (*job_)(i, row);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      next_ = count_;
    }
  }
}

}  // namespace Caldric::Render
