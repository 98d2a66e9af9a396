// Writing frames: render() and the batches' checks, through the render
// library, one render at a time per process, its warnings given to Python's
// warnings once the GIL is held again.

#include "Rendering.h"

#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Failures.h"

namespace caldric::python {

namespace {

// One render at a time per process: each already fills rows and encodes
// frames on as many threads as it is given.
std::mutex renderMutex;

// A render holds the lock without the GIL, so a thread may hold it when
// another forks. What a render needs lives in its own call, so the child
// only needs a lock of its own, made anew over the held one (not destroyed).
const int renderLockRenewedInChild =
    pthread_atfork(nullptr, nullptr, [] { new (&renderMutex) std::mutex; });

// The render's warnings, gathered on its threads and given to Python's
// warnings once it is done and the GIL is held again.
class Warnings {
 public:
  Caldric::Render::WarningSink sink() {
    return [this](const std::string& message) {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(message);
    };
  }
  void warn() {
    for (const std::string& message : messages_)
      if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 2) < 0) throw py::error_already_set();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

Caldric::Render::RenderJob renderJob(const py::object& path, const py::object& pattern,
                                     const py::object& frames, const py::object& lut,
                                     const py::object& threads, bool fullFloat,
                                     const py::object& compositing = py::none(),
                                     const py::object& maxPixels = py::none()) {
  Caldric::Render::RenderJob job;
  job.input.name = fileSystemPath(path);
  job.pattern = fileSystemPath(pattern);
  job.frames = frameList(job.input.name, frames);
  job.read = readOptions(lut, compositing, maxPixels);
  job.threads = threadCount(threads);
  job.fullFloat = fullFloat;
  return job;
}

}  // namespace

int64_t render(const py::object& path, const py::object& pattern, const py::object& frames,
               const py::object& lut, const py::object& threads, bool fullFloat, bool force,
               bool makeFolders, const py::object& compositing, const py::object& maxPixels,
               int descriptor) {
  Caldric::Render::RenderJob job;
  try {
    job = renderJob(path, pattern, frames, lut, threads, fullFloat, compositing, maxPixels);
  } catch (...) {
    if (descriptor >= 0) ::close(descriptor);  // it was handed over
    throw;
  }
  job.input.descriptor = descriptor;
  job.force = force;
  job.makeFolders = makeFolders;
  Warnings warnings;
  job.warnings = warnings.sink();
  int64_t written = 0;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(renderMutex);
    try {
      written = Caldric::Render::render(job).frames;
    } catch (...) {
      rethrowForPython(job.input.name);
    }
  }
  warnings.warn();
  return written;
}

// The outputs of a batch, checked before any file of it is submitted.
void checkOutputs(const py::object& paths, const py::object& pattern, const py::object& frames,
                  const py::object& lut, const py::object& maxPixels) {
  maxPixelsOf(maxPixels);  // refused here rather than on every worker
  std::vector<Caldric::Render::RenderJob> jobs;
  for (const py::handle& path : paths)
    jobs.push_back(renderJob(py::reinterpret_borrow<py::object>(path), pattern, frames, lut,
                             py::int_(1), false));
  py::gil_scoped_release unlocked;
  try {
    Caldric::Render::checkDistinctOutputs(jobs);
  } catch (...) {
    rethrowForPython(jobs.empty() ? std::string() : jobs.front().input.name);
  }
}

py::str fillInputNames(const py::object& pattern, const py::object& path) {
  return pathText(Caldric::Render::fillInputNames(fileSystemPath(pattern), fileSystemPath(path)));
}

}  // namespace caldric::python
