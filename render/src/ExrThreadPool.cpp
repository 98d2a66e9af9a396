#include "ExrThreadPool.h"

#include <IlmThreadPool.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Caldric::Render {

namespace {

using ILMTHREAD_NAMESPACE::Task;

class ExrThreadPool final : public ILMTHREAD_NAMESPACE::ThreadPoolProvider {
 public:
  ~ExrThreadPool() override { finish(); }

  // The count, and the changes to it, come from the thread that drives
  // OpenEXR, one job at a time.
  int numThreads() const override { return int(threads_.size()); }

  void setNumThreads(int count) override {
    finish();
    for (int i = 0; i < count; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // the threads that started do the work
      }
    }
  }

  void addTask(Task* task) override {
    if (threads_.empty()) {
      run(task);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(task);
    }
    ready_.notify_one();
  }

  // Every task given is done, then the threads stop.
  void finish() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    stopping_ = false;
  }

 private:
  // The pool tells a task's group when the task is done, after deleting it,
  // as OpenEXR's own pools do.
  static void run(Task* task) {
    ILMTHREAD_NAMESPACE::TaskGroup* group = task->group();
    task->execute();
    delete task;
    group->finishOneTask();
  }

  void work() {
    for (;;) {
      Task* task = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        task = queue_.front();
        queue_.pop_front();
      }
      run(task);
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task*> queue_;
  bool stopping_ = false;
};

}  // namespace

void useExrThreadPool() {
  static std::once_flag once;
  std::call_once(once, [] {
    ILMTHREAD_NAMESPACE::ThreadPool::globalThreadPool().setThreadProvider(new ExrThreadPool);
  });
}

}  // namespace Caldric::Render
