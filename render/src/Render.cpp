#include <Caldric/Render/Render.h>
#include <half.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "AtomicFile.h"
#include "ColourFacts.h"
#include "DamageReport.h"
#include "ExrFile.h"
#include "FrameRange.h"
#include "OutputPattern.h"
#include "ParallelWriter.h"
#include "Picture.h"
#include "PngFile.h"
#include "Timing.h"

namespace Caldric::Render {

using namespace Caldric::Image;

namespace {

enum class OutputFormat { png, exr, none };

OutputFormat outputFormatOf(const RenderJob& job, const OutputPattern& pattern) {
  if (job.null) return OutputFormat::none;
  const std::string extension = extensionOf(pattern.text());
  if (extension == "png") {
    if (job.fullFloat)
      throw UsageError(pattern.text(), {Setting::fullFloat, " is for .exr output"});
    return OutputFormat::png;
  }
  if (extension == "exr") return OutputFormat::exr;
  throw UsageError(pattern.text(), "cannot tell the output format: name it .png or .exr");
}

// Turns each prepared frame into a job for the ParallelWriter: its rows are
// delivered on the RowPool into a buffer the job owns, so the reader can go on
// to the next frame while this one is encoded.
class FrameEncoder {
 public:
  // exrThreads: the threads OpenEXR compresses each file with.
  FrameEncoder(Picture& picture, RowPool& pool, OutputFormat format, const PngOptions& png,
               const ExrOptions& exr, int exrThreads)
      : picture_(picture),
        pool_(pool),
        format_(format),
        png_(png),
        exr_(exr),
        exrThreads_(std::max(exrThreads, 1)) {}

  // The memory a frame holds until its file is written: its buffer and,
  // while it is encoded and until it is written, the encoded file, which
  // for a frame that does not compress is about as large again.
  // An EXR file is also encoded through OpenEXR's line buffers: two per
  // thread, each a block of rows uncompressed and compressed (16 rows for
  // ZIP, 32 for PIZ and DWAA, one otherwise).
  size_t heldBytes() const {
    size_t held = 2 * frameBytes();
    if (format_ == OutputFormat::exr)
      held += 2 * size_t(exrThreads_) * 2 * blockRows() * rowSamples() * sampleBytes();
    return held;
  }

  // The memory a frame's buffer takes.
  size_t frameBytes() const { return pixelCount() * size_t(picture_.channels()) * sampleBytes(); }

  ParallelWriter::Encode capture(const std::string& path) {
    if (format_ == OutputFormat::png) return capturePng();
    if (exr_.fullFloat) return captureExr<float>(path);
    return captureExr<half>(path);
  }

  void deliverOnly() {
    pool_.run(picture_.height(), [&](int top, Row& row) { picture_.fillRow(top, row); });
  }

 private:
  size_t sampleBytes() const {
    return format_ == OutputFormat::png ? 1 : exr_.fullFloat ? sizeof(float) : sizeof(half);
  }
  // The rows OpenEXR compresses together.
  size_t blockRows() const {
    size_t rows = 1;
    if (exr_.compression == ExrCompression::zip) rows = 16;
    if (exr_.compression == ExrCompression::piz || exr_.compression == ExrCompression::dwaa)
      rows = 32;
    return std::min(rows, size_t(picture_.height()));
  }
  size_t pixelCount() const { return size_t(picture_.width()) * size_t(picture_.height()); }
  size_t rowSamples() const { return size_t(picture_.width()) * size_t(picture_.channels()); }

  ParallelWriter::Encode capturePng() {
    std::vector<uint8_t> pixels(pixelCount() * size_t(picture_.channels()));
    pool_.run(picture_.height(), [&](int top, Row& row) {
      picture_.fillRowBytes(top, row, &pixels[size_t(top) * rowSamples()]);
    });
    const BytePicture shape{nullptr, picture_.width(), picture_.height(), picture_.channels()};
    return [pixels = std::move(pixels), shape, options = png_] {
      BytePicture picture = shape;
      picture.pixels = pixels.data();
      return encodePng(picture, options);
    };
  }

  // Sample is half or float, the type the file holds: converting here, on the
  // pool's threads, halves a half file's buffer.
  template <typename Sample>
  ParallelWriter::Encode captureExr(const std::string& path) {
    std::vector<Sample> samples(pixelCount() * size_t(picture_.channels()));
    pool_.run(picture_.height(), [&](int top, Row& row) {
      picture_.fillRow(top, row);
      interleave(row, &samples[size_t(top) * rowSamples()]);
    });
    const FloatPicture shape{nullptr, picture_.width(), picture_.height(), picture_.channels()};
    return [samples = std::move(samples), shape, options = exr_, path] {
      FloatPicture picture = shape;
      picture.samples = samples.data();
      return encodeExr(picture, options, path);
    };
  }

  // OpenEXR's colour is premultiplied (as every compositing package reads
  // it): with alpha, red, green and blue are multiplied by it, so a
  // transparent pixel holds no colour at all.
  template <typename Sample>
  void interleave(const Row& row, Sample* out) const {
    const int channels = picture_.channels();
    const int width = picture_.width();
    const float* alpha = channels == 4 ? row[Chan_Alpha] : nullptr;
    for (int c = 0; c < channels; ++c) {
      const float* in = row[Channel(Chan_Red + c)];
      if (alpha && c < 3)
        for (int x = 0; x < width; ++x) out[size_t(x) * channels + c] = Sample(in[x] * alpha[x]);
      else
        for (int x = 0; x < width; ++x) out[size_t(x) * channels + c] = Sample(in[x]);
    }
  }

  Picture& picture_;
  RowPool& pool_;
  OutputFormat format_;
  PngOptions png_;
  ExrOptions exr_;
  int exrThreads_;
};

// Counts the frames done and the files written. The writer's threads tell of
// files written while the job's own thread tells of frames it did not write
// (a frame asked for again, or --null), so each count is taken under a lock.
class Tally {
 public:
  Tally(const RenderJob& job, int64_t total) : job_(job), total_(total) {}

  void frameDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    countFrame();
  }
  void fileWritten(const std::string& path, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    result_.files.push_back(path);
    result_.bytes += int64_t(bytes);
    countFrame();
  }
  RenderResult& result() { return result_; }
  RenderResult take() { return std::move(result_); }

 private:
  void countFrame() {
    ++result_.frames;
    if (job_.progress) job_.progress(result_.frames, total_);
  }

  const RenderJob& job_;
  int64_t total_;
  std::mutex mutex_;
  RenderResult result_;
};

// The job's pattern, its placeholders filled in for its input.
OutputPattern patternFor(const RenderJob& job) {
  const OutputPattern pattern = parseOutputPattern(job.pattern);
  if (!pattern.hasPlaceholders()) return pattern;
  if (job.input.descriptor >= 0) throw UsageError(job.pattern, kNamesNeedAFile + job.input.name);
  return pattern.forInput(job.input.name);
}

void makeFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw FileError(folder, "cannot make the folder: " + error.message());
}

// OpenEXR's thread count is the process's: EXR jobs take turns.
std::mutex exrJobs;

// What a render will do, settled and checked whole before anything is written.
struct RenderPlan {
  explicit RenderPlan(OutputPattern pattern) : pattern(std::move(pattern)) {}

  OutputPattern pattern;
  OutputFormat format = OutputFormat::none;
  PngOptions png;
  ExrOptions exr;
  FrameList frames;
  std::set<std::string> folders;      // made before the first file is written
  std::optional<std::string> timing;  // the job's, its placeholders filled in

  bool writes() const { return format != OutputFormat::none; }
};

// The outputs, from the job alone: wrong usage is told before the input is
// opened, as it does not depend on it.
RenderPlan planOutputs(const RenderJob& job) {
  RenderPlan plan(patternFor(job));
  plan.format = outputFormatOf(job, plan.pattern);
  if (plan.format == OutputFormat::png)
    plan.png = pngOptionsFor(plan.pattern.text(), job.compression, job.pngType);
  if (plan.format == OutputFormat::exr)
    plan.exr = exrOptionsFor(plan.pattern.text(), job.compression, job.fullFloat);
  if (!plan.writes() && job.compression)
    throw UsageError("render",
                     {Setting::compression, " is for .png and .exr output, not ", Setting::null});
  if (job.timing) {
    if (holdsInputNames(*job.timing) && job.input.descriptor >= 0)
      throw UsageError(*job.timing, kNamesNeedAFile + job.input.name);
    plan.timing = fillInputNames(*job.timing, job.input.name);
    timingFormatOf(*plan.timing);
    if (!plan.writes())
      throw UsageError("render", {Setting::timing, " names the files written, and ", Setting::null,
                                  " writes none"});
  }
  return plan;
}

// The frames, against the opened input, and every file they would write
// checked against it; the colour the files describe.
void planFrames(RenderPlan& plan, const RenderJob& job, Picture& picture, const InputGuard& guard) {
  plan.frames = framesOf(picture, job.frames);
  if (plan.writes() && !plan.pattern.hasFrameNumber() && plan.frames.count() > 1)
    throw UsageError(plan.pattern.text(), "holds no frame number (a run of # or %0Nd) but " +
                                              std::to_string(plan.frames.count()) +
                                              " frames are asked for");
  checkFrameRange(picture, plan.frames, job.force, job.warnings);
  if (!plan.writes()) return;
  plan.frames.forEach([&](int frame) {
    const std::string path = plan.pattern.fileFor(frame);
    guard.check(path);
    if (plan.timing) checkTimedName(*plan.timing, path);
    if (job.makeFolders) plan.folders.insert(folderOf(path));
  });
  if (plan.timing && job.makeFolders) plan.folders.insert(folderOf(*plan.timing));
  const ColourFacts colours = colourFactsOf(picture, job.warnings);
  describeColours(plan.png, colours);
  plan.exr.iccProfile = colours.iccProfile;
}

// Prepares every frame and delivers its rows, or hands it to the writer.
void deliverFrames(const RenderPlan& plan, const RenderJob& job, Picture& picture, Tally& tally) {
  DamageReport damage(picture, job.strict, job.warnings);
  damage.checkFile();
  RowPool pool(tally.result().fillThreads, picture.width(), picture.channelSet());
  FrameEncoder encoder(picture, pool, plan.format, plan.png, plan.exr, job.threads);
  if (!plan.writes()) {
    plan.frames.forEach([&](int frame) {
      picture.prepareFrame(frame);
      damage.checkFrame(frame);
      encoder.deliverOnly();
      tally.frameDone();
    });
    return;
  }
  ParallelWriter writer(
      job.threads, framesInFlight(job.threads, encoder.heldBytes()),
      [&](const std::string& path, size_t bytes) { tally.fileWritten(path, bytes); });
  plan.frames.forEachMarkingRepeats([&](int frame, bool askedAgain) {
    picture.prepareFrame(frame);
    // Each file is written once, by the last request for its frame, as one
    // thread writing them in order would leave it; an earlier one is still
    // prepared, so the reader reaches every later frame as it would.
    if (askedAgain) {
      tally.frameDone();
      return;
    }
    damage.checkFrame(frame);
    const std::string path = plan.pattern.fileFor(frame);
    writer.submit(path, [&] { return encoder.capture(path); });
  });
  writer.finish();
}

void writeTimingOf(const RenderPlan& plan, TimingFile& timing, Picture& picture) {
  std::vector<std::pair<int, std::string>> shown;
  plan.frames.forEach([&](int frame) { shown.emplace_back(frame, plan.pattern.fileFor(frame)); });
  timing.write(shown, readFacts(picture.read(), false), picture.firstFrame());
}

RenderResult run(const RenderPlan& plan, const RenderJob& job, Picture& picture) {
  std::unique_lock<std::mutex> exrTurn(exrJobs, std::defer_lock);
  std::optional<ExrThreads> exrThreads;
  if (plan.format == OutputFormat::exr) {
    exrTurn.lock();
    exrThreads.emplace(job.threads);
  }
  for (const std::string& folder : plan.folders) makeFolder(folder);
  // Opened before the first frame: a place that cannot take it is found now.
  std::optional<TimingFile> timing;
  if (plan.timing) timing.emplace(*plan.timing);
  Tally tally(job, plan.frames.count());
  tally.result().input = picture.facts();
  tally.result().threads = job.threads;
  // When frames are written, every fill also waits for the slowest of the
  // pool's threads while the encoders keep the cores busy (measured: more
  // threads made 640 x 360 animations slower on a busy machine).
  tally.result().fillThreads = rowThreads(job.threads, picture.width(), picture.height());
  reportingMemory(picture.file(), [&] { deliverFrames(plan, job, picture, tally); });
  RenderResult result = tally.take();
  if (timing) {
    writeTimingOf(plan, *timing, picture);
    result.files.push_back(*plan.timing);
  }
  AtomicFile::syncFolders(result.files);
  return result;
}

}  // namespace

RenderResult render(const RenderJob& job) {
  HeldInput input(job.input);
  RenderPlan plan = planOutputs(job);
  const InputGuard guard(input.input());
  if (plan.timing) guard.check(*plan.timing);
  Picture picture(input.take(), job.read);
  planFrames(plan, job, picture, guard);
  return run(plan, job, picture);
}

}  // namespace Caldric::Render
