#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Caldric::Render {

// Writes bytes to path through an AtomicFile: the file appears whole or not
// at all. Throws FileError.
void writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Encodes output files on worker threads while the caller delivers the next
// frames. A job turns a frame it owns into the bytes of its file, which it
// then writes and syncs to disk through an AtomicFile (an interrupt removes
// every temporary file), in whatever order the jobs finish. At most
// `maxInFlight` frames exist at once, the one being captured included:
// submit() waits for a free place before it captures the frame, which bounds
// the memory the frames hold.
//
// The first job to fail stops the run: jobs not yet started are dropped,
// running ones submitted after it write nothing once it has failed (one
// already writing finishes its file), and submit() or finish() rethrows the
// failure of the first job submitted among those that failed. No file is ever
// left half-written.
class ParallelWriter {
 public:
  using Encode = std::function<std::vector<uint8_t>()>;
  // Delivers a frame into a buffer of its own and returns the job that
  // encodes it; runs on the submitting thread.
  using Capture = std::function<Encode()>;

  // With threads == 1 every job runs inside submit(), on the calling thread.
  using Written = std::function<void(const std::string& path, size_t bytes)>;

  // onWritten runs after each file is in place, one call at a time.
  ParallelWriter(int threads, int maxInFlight, Written onWritten);
  // Waits for the running jobs; drops the queued ones.
  ~ParallelWriter();
  ParallelWriter(const ParallelWriter&) = delete;
  ParallelWriter& operator=(const ParallelWriter&) = delete;

  // Waits for a free place, then captures the frame and queues its job.
  void submit(const std::string& path, const Capture& capture);
  // Waits until every job is done; rethrows the first failure.
  void finish();

 private:
  struct Job {
    std::string path;
    Encode encode;
    uint64_t number;  // in the order submitted
  };

  void work();
  void run(Job& job);
  void fail(const Job& job, std::exception_ptr failure);
  // With the lock held: once every job has ended, rethrows the failure of
  // the first job that failed, if any did.
  void rethrowFailure(std::unique_lock<std::mutex>& lock);

  Written onWritten_;
  int maxInFlight_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable jobReady_;
  std::condition_variable jobDone_;
  std::deque<Job> queue_;
  int inFlight_ = 0;  // queued or running
  bool stopping_ = false;
  std::exception_ptr failure_;
  uint64_t failedJob_ = 0;  // the number of the job failure_ came from
  uint64_t submitted_ = 0;  // used by the submitting thread only

  std::mutex writtenMutex_;  // onWritten_ runs one call at a time
};

// How many frames may be in flight with `threads` workers when each holds
// frameBytes until its file is written (its buffer and its encoded file): one
// a worker and one being delivered, within about 256 MiB (but always one).
int framesInFlight(int threads, size_t frameBytes);

}  // namespace Caldric::Render
