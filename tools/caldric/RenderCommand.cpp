/*
 * Renders the asked frames of one input to image files, or only delivers their rows when output is
 * off. The pattern, format and frame list are checked before the input is opened, and the output
 * paths before a frame is rendered. Each frame is then prepared, filled row by row through the
 * pool into a band buffer and written band by band to a file that is committed once finished. The
 * writer keeps one buffer for all frames, so frames go one after another.
 */
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "AtomicFile.h"
#include "Commands.h"
#include "ExrFile.h"
#include "Failure.h"
#include "FrameDelivery.h"
#include "OutputPattern.h"
#include "Picture.h"
#include "PngFile.h"
#include "Progress.h"
#include "RowPool.h"

namespace caldric {

using namespace Caldric::Image;

namespace {

enum class OutputFormat { png, exr, none };

// Null output is settled first, so there the pattern's extension is not looked at and --float is
// not refused.
OutputFormat outputFormatOf(const RenderOptions& options, const OutputPattern& pattern) {
  if (options.null) return OutputFormat::none;
  const std::string extension = extensionOf(pattern.text());
  if (extension == "png") {
    if (options.fullFloat) throw UsageError(pattern.text(), "--float is for .exr output");
    return OutputFormat::png;
  }
  if (extension == "exr") return OutputFormat::exr;
  throw UsageError(pattern.text(), "cannot tell the output format: name it .png or .exr");
}

OutputPattern parsePattern(const std::string& text) {
  try {
    return OutputPattern::parse(text);
  } catch (const std::invalid_argument& e) {
    throw UsageError(text, e.what());
  }
}

// Threads the system refuses (a process limit) leave compression to the
// calling thread, as with --threads 1.
void startCompressionThreads(int threads) {
  try {
    ExrFile::setCompressionThreads(threads);
  } catch (const std::exception&) {
    ExrFile::setCompressionThreads(1);
  }
}

// One output file per frame, all of the same shape.
class FrameWriter {
 public:
  // The buffer is sized once and reused for each frame: width x channels x bandRows_ elements. An
  // RGBA picture 100 wide counts 400 bytes a row for PNG and 1600 for EXR when the band height is
  // chosen. With no output there is nothing to buffer, so the band is the whole picture.
  FrameWriter(Picture& picture, RowPool& pool, int threads, OutputFormat format, bool fullFloat)
      : picture_(picture), pool_(pool), format_(format), fullFloat_(fullFloat) {
    const size_t samples = size_t(picture.width()) * size_t(picture.channels());
    const size_t bytesPerSample = format == OutputFormat::exr ? sizeof(float) : 1;
    bandRows_ = format == OutputFormat::none
                    ? picture.height()
                    : bandRowsFor(picture.height(), samples * bytesPerSample, threads);
    if (format == OutputFormat::png) bytes_.resize(samples * size_t(bandRows_));
    if (format == OutputFormat::exr) floats_.resize(samples * size_t(bandRows_));
  }

  void write(const std::string& path) {
    switch (format_) {
      case OutputFormat::png:
        return writePng(path);
      case OutputFormat::exr:
        return writeExr(path);
      case OutputFormat::none:
        return deliverOnly();
    }
  }

 private:
  size_t rowSamples() const { return size_t(picture_.width()) * size_t(picture_.channels()); }

  // slot is the row's place within the band, which gives each row its own stretch of bytes_; the
  // second callback then writes that many rows from the start of the buffer. finish comes before
  // commit, so that the file is whole when it is committed.
  void writePng(const std::string& path) {
    AtomicFile file(path);
    PngFile png(file, picture_.width(), picture_.height(), picture_.alpha());
    const size_t stride = rowSamples();
    deliverFrame(
        pool_, picture_.height(), bandRows_,
        [&](int top, int slot, Row& row) {
          picture_.fillRow(top, row);
          toBytes(row, &bytes_[size_t(slot) * stride]);
        },
        [&](int, int rows) {
          for (int i = 0; i < rows; ++i) png.writeRow(&bytes_[size_t(i) * stride]);
        });
    png.finish();
    file.commit();
  }

  // Samples stay floats as the reader delivered them, with no conversion to bytes, and writeRows
  // is also told which picture row the band starts at.
  void writeExr(const std::string& path) {
    AtomicFile file(path);
    ExrFile exr(file, picture_.width(), picture_.height(), picture_.alpha(), fullFloat_);
    const size_t stride = rowSamples();
    deliverFrame(
        pool_, picture_.height(), bandRows_,
        [&](int top, int slot, Row& row) {
          picture_.fillRow(top, row);
          interleave(row, &floats_[size_t(slot) * stride]);
        },
        [&](int first, int rows) { exr.writeRows(floats_.data(), first, rows); });
    exr.finish();
    file.commit();
  }

  void deliverOnly() {
    deliverFrame(
        pool_, picture_.height(), bandRows_,
        [&](int top, int, Row& row) { picture_.fillRow(top, row); }, [](int, int) {});
  }

  // Turns a row held channel by channel into interleaved bytes, width x channels of them. With 4
  // channels, c = 1 of pixel 2 goes to out[9]. Relies on the channels following Chan_Red in order.
  void toBytes(const Row& row, uint8_t* out) const {
    const int channels = picture_.channels();
    const int width = picture_.width();
    for (int c = 0; c < channels; ++c) {
      const Channel z = Channel(Chan_Red + c);
      const float* in = row[z];
      for (int x = 0; x < width; ++x) out[size_t(x) * channels + c] = picture_.toByte(z, in[x]);
    }
  }

  void interleave(const Row& row, float* out) const {
    const int channels = picture_.channels();
    const int width = picture_.width();
    for (int c = 0; c < channels; ++c) {
      const float* in = row[Channel(Chan_Red + c)];
      for (int x = 0; x < width; ++x) out[size_t(x) * channels + c] = in[x];
    }
  }

  Picture& picture_;
  RowPool& pool_;
  OutputFormat format_;
  bool fullFloat_;
  int bandRows_;
  std::vector<uint8_t> bytes_;
  std::vector<float> floats_;
};

}  // namespace

int runRender(const RenderOptions& options) {
  const OutputPattern pattern = parsePattern(options.pattern);
  const OutputFormat format = outputFormatOf(options, pattern);
  const std::optional<FrameList> asked = parseFrames(options.file, options.frames);

  Picture picture(options.file, options.lut);
  const FrameList frames = asked ? *asked : picture.allFrames();
  // Without a number in the name, each frame would go to the same file as the one before.
  if (format != OutputFormat::none && !pattern.hasFrameNumber() && frames.count() > 1)
    throw UsageError(pattern.text(), "holds no frame number (a run of # or %0Nd) but " +
                                         std::to_string(frames.count()) + " frames are asked for");
  checkFrameRange(picture, frames, options.force);
  // All paths go through the check before the first frame is written, not as each one comes up.
  if (format != OutputFormat::none) {
    const InputGuard input(options.file);
    frames.forEach([&](int frame) { input.check(pattern.fileFor(frame)); });
  }

  if (format == OutputFormat::exr) startCompressionThreads(options.threads);
  reportingMemory(options.file, [&] {
    // A thread fills whole rows, so more threads than rows would only wait.
    RowPool pool(std::min(options.threads, picture.height()), picture.width(),
                 picture.channelSet());
    FrameWriter writer(picture, pool, options.threads, format, options.fullFloat);
    Progress progress(frames.count());
    frames.forEach([&](int frame) {
      // fillRow takes no frame number and reads the frame prepared here, so this has to come
      // before write.
      picture.prepareFrame(frame);
      writer.write(pattern.fileFor(frame));
      progress.frameDone();
    });
  });
  // Reached only when all frames were written; an exception leaves before it.
  AtomicFile::syncFolders();
  return 0;
}

}  // namespace caldric
