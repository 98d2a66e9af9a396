/*
 * Writes an RGB or RGBA float picture as a ZIP-compressed scanline OpenEXR file, band by band,
 * through the stdio stream of an AtomicFile. The constructor opens the OpenEXR output, writeRows()
 * hands it one band after another, converted to half floats unless full floats were asked for, and
 * finish() closes it. finish() has to come before AtomicFile::commit(), which closes the stream
 * underneath.
 */
#include "ExrFile.h"

#include <Iex.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>
#include <half.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "Failure.h"

namespace caldric {

namespace {

const char* const kChannelNames[] = {"R", "G", "B", "A"};

// OpenEXR's output stream on the AtomicFile's stdio stream.
class StdioStream : public Imf::OStream {
 public:
  StdioStream(FILE* file, const std::string& name) : Imf::OStream(name.c_str()), file_(file) {}

  void write(const char c[], int n) override {
    if (std::fwrite(c, 1, size_t(n), file_) != size_t(n)) Iex::throwErrnoExc();
  }
  uint64_t tellp() override { return uint64_t(ftello(file_)); }
  void seekp(uint64_t pos) override {
    if (fseeko(file_, off_t(pos), SEEK_SET) != 0) Iex::throwErrnoExc();
  }

 private:
  FILE* file_;
};

}  // namespace

struct ExrFile::State {
  StdioStream stream;
  // Declared after stream, so it is destroyed first: its destructor still seeks back and writes
  // the table of line offsets through that stream.
  Imf::OutputFile output;
  int width;
  int channels;
  bool fullFloat;
  std::vector<half> halves;  // a band in half float, for half files

  State(AtomicFile& file, const Imf::Header& header, int width, int channels, bool fullFloat)
      : stream(file.stream(), file.path()),
        output(stream, header),
        width(width),
        channels(channels),
        fullFloat(fullFloat) {}
};

ExrFile::ExrFile(AtomicFile& file, int width, int height, bool alpha, bool fullFloat)
    : file_(file) {
  const int channels = alpha ? 4 : 3;
  try {
    Imf::Header header(width, height);
    header.compression() = Imf::ZIP_COMPRESSION;
    for (int c = 0; c < channels; ++c)
      header.channels().insert(kChannelNames[c], Imf::Channel(fullFloat ? Imf::FLOAT : Imf::HALF));
    state_ = std::make_unique<State>(file, header, width, channels, fullFloat);
  } catch (const std::exception& e) {
    throw FileError(file.path(), e.what());
  }
}

ExrFile::~ExrFile() = default;

// Destroying the OutputFile is what completes the file; state_ is null afterwards, so writeRows()
// may no longer be called.
void ExrFile::finish() { state_.reset(); }

void ExrFile::setCompressionThreads(int threads) {
  // OpenEXR's thread pool is shared by the whole process; with a count of 0 the calling thread
  // compresses, so one thread needs no worker.
  Imf::setGlobalThreadCount(threads > 1 ? threads : 0);
}

// Bands must come top to bottom without gaps: writePixels() goes on from the file's own current
// row, while first only tells the slices which row the buffer starts at.
void ExrFile::writeRows(const float* pixels, int first, int rows) {
  // OpenEXR writes each channel in the type the frame buffer holds it in.
  const size_t samples = size_t(state_->width) * size_t(state_->channels) * size_t(rows);
  const char* base = reinterpret_cast<const char*>(pixels);
  size_t sampleSize = sizeof(float);
  if (!state_->fullFloat) {
    state_->halves.assign(pixels, pixels + samples);
    base = reinterpret_cast<const char*>(state_->halves.data());
    sampleSize = sizeof(half);
  }
  // A picture 100 pixels wide with 3 half channels has an xStride of 6 and a yStride of 600 bytes,
  // and its G samples start at base + 2.
  const size_t xStride = sampleSize * size_t(state_->channels);
  const size_t yStride = xStride * size_t(state_->width);
  try {
    Imf::FrameBuffer frame;
    for (int c = 0; c < state_->channels; ++c)
      frame.insert(kChannelNames[c],
                   Imf::Slice::Make(state_->fullFloat ? Imf::FLOAT : Imf::HALF,
                                    base + sampleSize * size_t(c), Imath::V2i(0, first),
                                    state_->width, rows, xStride, yStride));
    state_->output.setFrameBuffer(frame);
    state_->output.writePixels(rows);
  } catch (const std::exception& e) {
    throw FileError(file_.path(), e.what());
  }
}

}  // namespace caldric
