#include "ParallelWriter.h"

#include <Caldric/Render/Error.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <system_error>

#include "AtomicFile.h"

namespace Caldric::Render {

namespace {
constexpr size_t kFrameMemory = size_t(256) << 20;
}  // namespace

void writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  AtomicFile file(path);
  // A short write leaves the stream's error flag set, which commit() reports.
  std::fwrite(bytes.data(), 1, bytes.size(), file.stream());
  file.commit();
}

int framesInFlight(int threads, size_t frameBytes) {
  const size_t fit = kFrameMemory / std::max<size_t>(frameBytes, 1);
  return int(std::clamp<size_t>(fit, 1, size_t(std::max(threads, 1)) + 1));
}

ParallelWriter::ParallelWriter(int threads, int maxInFlight, Written onWritten)
    : onWritten_(std::move(onWritten)), maxInFlight_(std::max(maxInFlight, 1)) {
  if (threads <= 1) return;
  // The system may refuse a thread (a process limit, a small container): the
  // workers that started do the work, or the calling thread alone.
  for (int i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

ParallelWriter::~ParallelWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  jobReady_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ParallelWriter::submit(const std::string& path, const Capture& capture) {
  if (threads_.empty()) {
    Job job{path, capture(), submitted_++};
    run(job);
    std::unique_lock<std::mutex> lock(mutex_);
    rethrowFailure(lock);
    return;
  }
  {
    // The place is taken before the frame exists: the frame being captured
    // counts among those in flight.
    std::unique_lock<std::mutex> lock(mutex_);
    jobDone_.wait(lock, [this] { return inFlight_ < maxInFlight_ || failure_; });
    rethrowFailure(lock);
    ++inFlight_;
  }
  Job job{path, nullptr, submitted_++};
  try {
    job.encode = capture();
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --inFlight_;
    }
    jobDone_.notify_all();
    throw;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_) {
      // Failed while this frame was captured: it is dropped like a queued one.
      --inFlight_;
    } else {
      queue_.push_back(std::move(job));
    }
  }
  jobDone_.notify_all();
  jobReady_.notify_one();
}

void ParallelWriter::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  jobDone_.wait(lock, [this] { return inFlight_ == 0; });
  rethrowFailure(lock);
}

void ParallelWriter::rethrowFailure(std::unique_lock<std::mutex>& lock) {
  if (!failure_) return;
  // Jobs submitted before the failing one may still be running and fail too:
  // the failure reported is the first job's, whatever order they ended in.
  jobDone_.wait(lock, [this] { return inFlight_ == 0; });
  std::rethrow_exception(failure_);
}

void ParallelWriter::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      jobReady_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    run(job);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --inFlight_;
    }
    jobDone_.notify_all();
  }
}

void ParallelWriter::run(Job& job) {
  try {
    const std::vector<uint8_t> bytes = job.encode();
    job.encode = nullptr;  // the frame's memory goes before the file is written
    {
      // A job submitted before the failed one still writes: its own failure,
      // if any, is the one to report.
      std::lock_guard<std::mutex> state(mutex_);
      if (failure_ && failedJob_ < job.number) return;
    }
    writeWholeFile(job.path, bytes);
    if (onWritten_) {
      std::lock_guard<std::mutex> written(writtenMutex_);
      onWritten_(job.path, bytes.size());
    }
  } catch (const std::bad_alloc&) {
    fail(job, std::make_exception_ptr(MemoryError(job.path, "not enough memory to write it")));
  } catch (...) {
    fail(job, std::current_exception());
  }
}

void ParallelWriter::fail(const Job& job, std::exception_ptr failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failure_ || job.number < failedJob_) {
    failure_ = failure;
    failedJob_ = job.number;
  }
  // Jobs not started are dropped; their places are free again.
  inFlight_ -= int(queue_.size());
  queue_.clear();
}

}  // namespace Caldric::Render
