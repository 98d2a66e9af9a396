// The parallel writer: how many frames it lets be in flight, and what it does
// with jobs that finish and fail in every order, each job held at a gate the
// test opens.

#include <Caldric/Render/Error.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ParallelWriter.h"

using Caldric::Render::framesInFlight;
using Caldric::Render::ParallelWriter;

namespace {

constexpr auto kPatience = std::chrono::seconds(20);  // a wait longer than this is a hang

// Closed until opened; waiting gives up after kPatience.
class Gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return opened_.wait_for(lock, kPatience, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

class Folder {
 public:
  Folder() {
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/caldric-writer-XXXXXX";
    if (!mkdtemp(path_.data())) throw std::runtime_error("mkdtemp failed");
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  size_t count() const {
    return size_t(std::distance(std::filesystem::directory_iterator(path_),
                                std::filesystem::directory_iterator()));
  }

 private:
  std::string path_;
};

// A capture whose job waits at gate, then fails with `failure` or returns bytes.
ParallelWriter::Capture heldJob(Gate& gate, std::atomic<int>* started = nullptr,
                                const char* failure = nullptr) {
  return [&gate, started, failure] {
    return ParallelWriter::Encode([&gate, started, failure] {
      if (started) ++*started;
      if (!gate.wait()) throw std::runtime_error("the gate was never opened");
      if (failure) throw Caldric::Render::FileError(failure, "failed");
      return std::vector<uint8_t>{1, 2, 3};
    });
  };
}

TEST(WriterThreads, FramesInFlightAreAWorkerEachAndOneDeliveredWithin256MiB) {
  constexpr size_t MiB = size_t(1) << 20;
  struct Case {
    int threads;
    size_t frameBytes;
    int expected;
  } cases[] = {
      {1, 1 * MiB, 2},     {8, 1 * MiB, 9},   {64, 0, 65},       {8, 64 * MiB, 4},
      {8, 100 * MiB, 2},   {8, 128 * MiB, 2}, {8, 129 * MiB, 1}, {16, 256 * MiB, 1},
      {16, 4096 * MiB, 1}, {0, 1 * MiB, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(framesInFlight(c.threads, c.frameBytes), c.expected)
        << c.threads << " threads, " << c.frameBytes << " bytes";
}

// With two places, a third frame is not even captured while two jobs are held.
TEST(WriterThreads, AThirdSubmitWaitsWhileTwoJobsAreHeld) {
  Folder out;
  Gate first, second, third;
  std::atomic<int> started{0};
  std::atomic<bool> thirdCaptured{false};
  {
    ParallelWriter writer(2, 2, nullptr);
    writer.submit(out / "1", heldJob(first, &started));
    writer.submit(out / "2", heldJob(second, &started));
    std::thread submitter([&] {
      writer.submit(out / "3", [&] {
        thirdCaptured = true;
        return heldJob(third)();
      });
    });
    for (int i = 0; i < 2000 && started < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(started, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(thirdCaptured) << "a third frame was captured while two were in flight";
    first.open();
    submitter.join();
    EXPECT_TRUE(thirdCaptured);
    second.open();
    third.open();
    writer.finish();
  }
  EXPECT_EQ(out.count(), 3u);
}

TEST(WriterThreads, OnWrittenIsCalledOncePerFile) {
  Folder out;
  Gate open;
  open.open();
  std::vector<std::string> written;
  std::vector<std::string> expected;
  ParallelWriter writer(4, 5, [&](const std::string& path, size_t) { written.push_back(path); });
  for (int i = 0; i < 40; ++i) {
    expected.push_back(out / std::to_string(i));
    writer.submit(expected.back(), heldJob(open));
  }
  writer.finish();
  std::sort(written.begin(), written.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(written, expected);
}

// Job 1 fails after job 2 has failed: job 1's failure is the one reported.
TEST(WriterThreads, TheEarliestFailingJobsErrorWinsWhateverOrderTheyFailIn) {
  Folder out;
  Gate first, second;
  std::atomic<int> started{0};
  ParallelWriter writer(2, 2, nullptr);
  writer.submit(out / "1", heldJob(first, &started, "one"));
  writer.submit(out / "2", heldJob(second, &started, "two"));
  second.open();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // job 2 fails first
  first.open();
  try {
    writer.finish();
    FAIL() << "finished without a failure";
  } catch (const Caldric::Render::FileError& e) {
    EXPECT_EQ(std::string(e.what()), "one: failed");
  }
}

// Job 2 is still encoding when job 1 fails: it writes no file.
TEST(WriterThreads, AJobFinishingAfterAnEarlierOneFailedWritesNoFile) {
  Folder out;
  Gate first, second;
  std::atomic<int> started{0};
  ParallelWriter writer(2, 2, nullptr);
  writer.submit(out / "1", heldJob(first, &started, "one"));
  writer.submit(out / "2", heldJob(second, &started));
  for (int i = 0; i < 2000 && started < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  first.open();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // job 1 has failed
  second.open();
  EXPECT_THROW(writer.finish(), Caldric::Render::FileError);
  EXPECT_EQ(out.count(), 0u) << "a file was written after the failure";
}

}  // namespace
