#include <malloc.h>

#include <cstdio>

#include "Commands.h"
#include "Progress.h"
#include "StandardStreams.h"

namespace caldric {

namespace {

void warn(const std::string& message) { std::fprintf(stderr, "caldric: %s\n", message.c_str()); }

// Frames and encoded files of up to 64 MiB come from the heap and go back to
// it instead of being mapped and unmapped each time: fresh pages cost a fault
// each, which on small frames took a quarter of the run.
void keepFreedFrameMemory() {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace

int runRender(Caldric::Render::RenderJob job) {
  job.input = inputFor(job.input.name);
  job.warnings = warn;
  Progress progress;
  job.progress = [&](int64_t done, int64_t total) { progress.update(done, total); };
  keepFreedFrameMemory();
  const Caldric::Render::RenderResult result = Caldric::Render::render(job);
  const std::string hint = suggestionLine(result.suggestions);
  if (!hint.empty()) warn(inputName(job.input.name) + ": " + hint);
  return 0;
}

int runSheet(Caldric::Render::SheetJob job) {
  job.input = inputFor(job.input.name);
  job.warnings = warn;
  Progress progress;
  job.progress = [&](int64_t done, int64_t total) { progress.update(done, total); };
  const Caldric::Render::SheetResult result = Caldric::Render::renderSheet(job);
  const std::string hint = suggestionLine(result.suggestions);
  if (!hint.empty()) warn(inputName(job.input.name) + ": " + hint);
  return 0;
}

}  // namespace caldric
