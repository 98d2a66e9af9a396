#include <Caldric/Image/Error.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <new>

#include "Commands.h"
#include "Progress.h"
#include "StandardStreams.h"

namespace caldric {

using namespace Caldric::Render;

namespace {

void warn(const std::string& message) { std::fprintf(stderr, "caldric: %s\n", message.c_str()); }

// Frames and encoded files of up to 64 MiB come from the heap and go back to
// it instead of being mapped and unmapped each time: fresh pages cost a fault
// each, which on small frames took a quarter of the run. One arena for every
// thread: what one encoder freed serves the next frame on any thread, so the
// heap keeps at most the trim threshold, not that much per thread (measured:
// 6000 x 6000 frames peaked at 300 MB with 4 threads and per-thread arenas,
// 200 MB, the same as one thread, with one; no change in speed).
void keepFreedFrameMemory() {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

// One job per input, each with its own input: "-" is standard input, which
// can be read once.
template <typename Job>
std::vector<Job> jobsFor(const Job& base, const std::vector<std::string>& files) {
  std::vector<Job> jobs;
  bool standardInput = false;
  for (const std::string& file : files) {
    if (file == "-" && standardInput)
      throw UsageError(kStandardInputName, "standard input can be read once");
    standardInput = standardInput || file == "-";
    jobs.push_back(base);
    jobs.back().input = inputFor(file);
  }
  return jobs;
}

std::string factsOf(const InputFacts& input) {
  return "read " + input.format + ", " + std::to_string(input.width) + " x " +
         std::to_string(input.height) + ", " + std::to_string(input.channels) +
         " channels, frames " + std::to_string(input.firstFrame) + "-" +
         std::to_string(input.lastFrame);
}

std::string secondsSince(std::chrono::steady_clock::time_point start) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return text;
}

template <typename Job, typename Result, typename Describe>
void runOne(Job job, const Reporting& reporting, Result (*run)(const Job&), Describe describe) {
  Progress progress;
  if (!reporting.quiet) {
    job.warnings = warn;
    job.progress = [&](int64_t done, int64_t total) { progress.update(done, total); };
  }
  const auto start = std::chrono::steady_clock::now();
  const Result result = run(job);
  const std::string hint = suggestionLine(result.input.suggestions);
  if (!hint.empty() && !reporting.quiet) warn(job.input.name + ": " + hint);
  if (reporting.verbose)
    warn(job.input.name + ": " + factsOf(result.input) + "; " + describe(result) + " in " +
         secondsSince(start));
}

// Runs every job, the next one after a failure too: 0 when all succeeded,
// else 1. A single job's failure goes to main, as the command's own.
template <typename Job, typename Run>
int runAll(std::vector<Job> jobs, Run runJob) {
  if (jobs.size() == 1) {
    runJob(jobs.front());
    return 0;
  }
  checkDistinctOutputs(jobs);
  bool failed = false;
  for (const Job& job : jobs) {
    try {
      runJob(job);
    } catch (const Caldric::Image::UsageError&) {
      throw;  // a hint no reader takes is wrong for every input: the command is wrong
    } catch (...) {
      failed = true;
      warn(failureReport(job.input.name, job.input.name).message);
    }
  }
  return failed ? 1 : 0;
}

}  // namespace

int runRender(const RenderJob& base, const std::vector<std::string>& files,
              const Reporting& reporting) {
  keepFreedFrameMemory();
  return runAll(jobsFor(base, files), [&](const RenderJob& job) {
    runOne(job, reporting, &render, [&](const RenderResult& result) {
      const std::string threads = " on " + std::to_string(result.threads) + " threads (" +
                                  std::to_string(result.fillThreads) + " filling rows)";
      if (job.null) return "delivered " + std::to_string(result.frames) + " frames" + threads;
      return "wrote " + std::to_string(result.files.size()) + " files, " +
             std::to_string(result.bytes) + " bytes," + threads;
    });
  });
}

int runSheet(const SheetJob& base, const std::vector<std::string>& files,
             const Reporting& reporting) {
  return runAll(jobsFor(base, files), [&](const SheetJob& job) {
    runOne(job, reporting, &renderSheet, [](const SheetResult& result) {
      return "wrote " + result.file + ", " + std::to_string(result.frames) + " frames, " +
             std::to_string(result.bytes) + " bytes, on " + std::to_string(result.fillThreads) +
             " threads filling rows";
    });
  });
}

}  // namespace caldric
