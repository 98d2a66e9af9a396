/*
 * Times several ways of turning a GIF into float rows, and builds the canvas and rows they share.
 * The giflib route slurps the whole file, composites frames in order onto one canvas of indices,
 * then looks up and converts each row; the stb route starts from RGBA frames that are already
 * composited. Both of these, and the limit loop, end in convertRgba, while our own reader prepares
 * a frame and then fills rows directly, optionally split over worker threads. Frames must be
 * visited in ascending order, because each one is drawn over the canvas its predecessor left.
 * Failures to open or decode through giflib or stb surface as std::runtime_error.
 */
#include "Pipelines.h"

#include <gif_lib.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Caldric/Image/Names.h"
#include "Caldric/Image/Read.h"

using namespace Caldric::Image;

namespace bench {

namespace {

const LUT& srgb() { return LUT::get(Lut::srgb); }

constexpr Channel kChannels[] = {Chan_Red, Chan_Green, Chan_Blue, Chan_Alpha};

}  // namespace

void convertRgba(const uint8_t* rgba, int width, Row& row) {
  // The offset z - 1 needs the four channels numbered from 1 in red, green, blue, alpha order: red
  // reads from byte 0 and alpha from byte 3, each stepping 4 bytes per pixel.
  for (Channel z : kChannels)
    srgb().to_float(z, row.writable(z), rgba + (z - 1), nullptr, width, 4);
}

namespace {

// ---------------------------------------------------------------------------
// Threads for our fillRow: a fixed set of workers that each fill a band of
// rows of the frame just prepared, with their own Row.

class RowBands {
 public:
  RowBands(int threads, int width) {
    // One Row per band, so no two threads write the same buffer. All rows exist before the first
    // worker starts, since workers index rows_ without the lock.
    for (int i = 0; i < threads; ++i) rows_.emplace_back(new Row(width, ChannelSet::rgba()));
    // Starts at 1 because the thread calling fill() does band 0 itself; 4 threads means 3 workers.
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { work(i); });
  }
  ~RowBands() {
    {
      // Setting the flag under the mutex means a worker cannot test it and then fall asleep past
      // the notification. The joins must follow, as destroying a joinable std::thread terminates
      // the program.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  // Fills every row of `read` from all threads; returns when all are done.
  void fill(const Read& read) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Only a pointer is kept. That suffices because fill() does not return until every worker
      // has finished with this Read.
      read_ = &read;
      pending_ = int(workers_.size());
      // Workers compare this number with the last one they served, so a spurious wake-up starts no
      // work and one frame is not filled twice by the same worker.
      ++generation_;
    }
    wake_.notify_all();
    fillBand(0);
    std::unique_lock<std::mutex> lock(mutex_);
    // Blocking here also lets the caller prepare the next frame, since no worker is still reading
    // the current one.
    done_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void fillBand(int band) {
    const int bands = int(rows_.size());
    const int height = read_->height();
    // Neighbouring bands share a boundary, so rows are neither skipped nor repeated. Height 10
    // over 4 bands gives 0-2, 2-5, 5-7 and 7-10, ends exclusive; with fewer rows than bands some
    // are empty. The product is taken in 64 bits to avoid overflow.
    const int begin = int(int64_t(height) * band / bands);
    const int end = int(int64_t(height) * (band + 1) / bands);
    for (int y = begin; y < end; ++y) read_->fillRow(y, ChannelSet::rgba(), *rows_[band]);
  }

  void work(int band) {
    // Matches the initial generation_, so a worker that first gets the lock after fill() has
    // already raised it to 1 still sees new work and does not wait.
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
      }
      // Runs without the lock, otherwise the bands would be filled one after another.
      fillBand(band);
      std::lock_guard<std::mutex> lock(mutex_);
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::vector<std::unique_ptr<Row>> rows_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const Read* read_ = nullptr;
  uint64_t generation_ = 0;
  int pending_ = 0;
  bool stop_ = false;
};

// ---------------------------------------------------------------------------
// giflib

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

GifFile slurp(const std::string& file) {
  int error = 0;
  GifFile gif(DGifOpenFileName(file.c_str(), &error));
  if (!gif) throw std::runtime_error(file + ": giflib: " + GifErrorString(error));
  // Throwing here still closes the file, because gif already owns the handle. The message is built
  // from gif->Error before that happens.
  if (DGifSlurp(gif.get()) != GIF_OK)
    throw std::runtime_error(file + ": giflib: " + GifErrorString(gif->Error));
  return gif;
}

constexpr int kDisposalKeep = 1;
constexpr int kDisposalBackground = 2;

// A canvas of colour indices composited by the reader's rules: the first image
// writes every pixel; a later one under disposal 1 keeps the canvas under its
// transparent pixels, under disposal 2 puts the background index there, under
// any other disposal writes the index. Each frame's own graphic control block
// applies, as a giflib user would read it.
class GifCanvas {
 public:
  explicit GifCanvas(const GifFileType& gif)
      : width(gif.SWidth),
        height(gif.SHeight),
        background(uint8_t(gif.SBackGroundColor)),
        indices(size_t(width) * height, background) {
    // Entries beyond the file's colour count stay black, so any 8-bit index can be looked up.
    std::memset(globalPalette_, 0, sizeof globalPalette_);
    if (gif.SColorMap) copyColours(*gif.SColorMap, globalPalette_);
  }

  // Draws one frame over the canvas and leaves the palette and transparency members describing
  // that frame. Call it for frame 0, 1, 2 and so on, without gaps, because it carries the previous
  // frame's disposal along.
  void composite(GifFileType* gif, int frame) {
    const SavedImage& image = gif->SavedImages[frame];
    GraphicsControlBlock control{};
    // Set beforehand because giflib leaves the block untouched when the frame has no graphic
    // control extension; a zero left here would read as index 0 being transparent.
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, frame, &control);
    transparency = control.TransparentColor != NO_TRANSPARENT_COLOR;
    // Meaningful only while transparency is true: the "none" value is narrowed to an ordinary
    // index too.
    transparentIndex = uint8_t(control.TransparentColor);

    // Starting from the global colours each time drops the last frame's local map. A local map of
    // 4 colours replaces entries 0 to 3 and leaves the rest global.
    std::memcpy(palette, globalPalette_, sizeof palette);
    if (image.ImageDesc.ColorMap) copyColours(*image.ImageDesc.ColorMap, palette);

    // The rule comes from the frame before, not from this one, whose own disposal is stored only
    // after it has been drawn.
    const int disposal = frame == 0 ? 0 : previousDisposal_;
    // Without a transparent index there is nothing to keep or replace, so rule 0 selects the plain
    // copy.
    writeImage(image, transparency ? disposal : 0);
    previousDisposal_ = control.DisposalMode;
  }

  // width, height and background must stay declared ahead of indices, whose initialiser uses them.
  int width, height;
  uint8_t background;
  std::vector<uint8_t> indices;
  uint8_t palette[256][3];
  bool transparency = false;
  uint8_t transparentIndex = 0;

 private:
  static void copyColours(const ColorMapObject& map, uint8_t (*to)[3]) {
    for (int i = 0; i < map.ColorCount && i < 256; ++i) {
      to[i][0] = map.Colors[i].Red;
      to[i][1] = map.Colors[i].Green;
      to[i][2] = map.Colors[i].Blue;
    }
  }

  void writeImage(const SavedImage& image, int rule) {
    const GifImageDesc& d = image.ImageDesc;
    // Clips the image to the canvas: width 10 at Left 95 on a canvas 100 wide gives columns 95 to
    // 99, a count of 5. The source pointer still steps by the unclipped d.Width.
    const int left = std::max(d.Left, 0), right = std::min(d.Left + d.Width, width);
    const int top = std::max(d.Top, 0), bottom = std::min(d.Top + d.Height, height);
    // Keeps count positive; a negative one would become a huge size in the memcpy of writeSpan.
    if (left >= right) return;
    const int count = right - left;
    for (int y = top; y < bottom; ++y) {
      const uint8_t* in = image.RasterBits + size_t(y - d.Top) * d.Width + (left - d.Left);
      uint8_t* out = indices.data() + size_t(y) * width + left;
      writeSpan(out, in, count, rule);
    }
  }

  // With transparent index 7, background 0, canvas 5 5 and input 3 7, the keep rule yields 3 5,
  // the background rule 3 0, and any other rule 3 7.
  void writeSpan(uint8_t* out, const uint8_t* in, int count, int rule) const {
    const uint8_t t = transparentIndex;
    if (rule == kDisposalKeep) {
      for (int i = 0; i < count; ++i)
        if (in[i] != t) out[i] = in[i];
    } else if (rule == kDisposalBackground) {
      for (int i = 0; i < count; ++i) out[i] = in[i] == t ? background : in[i];
    } else {
      std::memcpy(out, in, size_t(count));
    }
  }

  uint8_t globalPalette_[256][3];
  int previousDisposal_ = 0;
};

// The palette as packed RGBA words, alpha 0 on the transparent index; on a
// little-endian machine the bytes of each word are red, green, blue, alpha.
void packPalette(const GifCanvas& canvas, uint32_t packed[256]) {
  for (int i = 0; i < 256; ++i) {
    const bool clear = canvas.transparency && i == canvas.transparentIndex;
    // Opaque red 255, green 128, blue 0 packs to 0xFF0080FF. The casts come before the shifts so
    // that 255 << 24 stays unsigned.
    packed[i] = uint32_t(canvas.palette[i][0]) | uint32_t(canvas.palette[i][1]) << 8 |
                uint32_t(canvas.palette[i][2]) << 16 | uint32_t(clear ? 0 : 255) << 24;
  }
}

// The fastest palette lookup we know, the one our reader's fillRow uses: eight
// indices a load, two pixels a store. The limit loop's lookup.
void lookupRow(const uint32_t palette[256], const uint8_t* source, int count, uint32_t* out) {
  // Blocks of eight run while a full load fits and the last loop takes the remainder: 20 indices
  // are 16 in blocks and 4 singly.
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t eight;
    std::memcpy(&eight, source + i, sizeof eight);
    for (int k = 0; k < 8; k += 2) {
      // The higher index goes into the upper half, so a little-endian store puts the pixels in
      // order. For k = 2 the shifts are 16 and 24, picking indices 2 and 3.
      const uint64_t pair = uint64_t(palette[(eight >> (8 * k + 8)) & 0xFF]) << 32 |
                            palette[(eight >> (8 * k)) & 0xFF];
      std::memcpy(out + i + k, &pair, sizeof pair);
    }
  }
  for (; i < count; ++i) out[i] = palette[source[i]];
}

// Row delivery as a reader built on giflib does it: each index looked up in
// giflib's colour map of red, green and blue bytes, alpha 0 on the
// transparent index, into interleaved RGBA, then one conversion per channel.
// (With the packed lookup of the limit loop instead, this pipeline runs at
// the limit on sparse animations.) Host rows count from the bottom.
void fillRows(const GifCanvas& canvas, std::vector<uint8_t>& scratch, Row& row, int frame,
              const FrameSink& sink) {
  const int width = canvas.width;
  scratch.resize(size_t(width) * 4);
  for (int y = 0; y < canvas.height; ++y) {
    const uint8_t* source = canvas.indices.data() + size_t(canvas.height - 1 - y) * width;
    uint8_t* rgba = scratch.data();
    for (int i = 0; i < width; ++i, rgba += 4) {
      const uint8_t index = source[i];
      rgba[0] = canvas.palette[index][0];
      rgba[1] = canvas.palette[index][1];
      rgba[2] = canvas.palette[index][2];
      rgba[3] = canvas.transparency && index == canvas.transparentIndex ? 0 : 255;
    }
    convertRgba(scratch.data(), width, row);
    // The same Row is overwritten for the next y, so a sink that wants the samples later must copy
    // them.
    if (sink) sink(frame, row, y);
  }
}

}  // namespace

Shape shapeOf(const std::string& file) {
  Read read(file);
  return {read.width(), read.height(),
          read.hasImage() ? read.lastFrame() - read.firstFrame() + 1 : 0};
}

std::vector<uint8_t> readWholeFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error(file + ": cannot open");
  std::vector<uint8_t> data(size_t(in.tellg()));
  // The file was opened at its end so that tellg() gave the size; without this seek the read would
  // find nothing.
  in.seekg(0);
  in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
  return data;
}

const ReadOptions& oursOptions() {
  // Runs once, on the first call, so later changes to the environment variable have no effect. An
  // empty value counts as unset.
  static const ReadOptions options = [] {
    ReadOptions chosen;
    if (const char* model = std::getenv("CALDRIC_BENCH_COMPOSITING"); model && *model)
      chosen.hints[Names::kCompositing] = model;
    return chosen;
  }();
  return options;
}

void runOurs(const std::string& file, bool rows, int threads, const FrameSink& sink) {
  Read read(file, oursOptions());
  if (!read.hasImage()) return;
  Row row(read.width(), ChannelSet::rgba());
  std::unique_ptr<RowBands> bands;
  // The workers live for all frames, so thread start-up is paid once per run. Being declared after
  // read, bands is destroyed first and its threads are joined while read still exists.
  if (rows && threads > 1) bands.reset(new RowBands(threads, read.width()));
  for (int frame = read.firstFrame(); frame <= read.lastFrame(); ++frame) {
    read.prepareFrame(frame);
    if (!rows) continue;
    if (bands) {
      // Banded rows stay in the workers' own Row objects and are not passed to sink.
      bands->fill(read);
      continue;
    }
    for (int y = 0; y < read.height(); ++y) {
      read.fillRow(y, ChannelSet::rgba(), row);
      // Subtracting the first frame gives the sink numbers from 0, matching the other pipelines.
      if (sink) sink(frame - read.firstFrame(), row, y);
    }
  }
}

void runGiflib(const std::string& file, bool rows, const FrameSink& sink) {
  GifFile gif = slurp(file);
  if (!rows) return;
  GifCanvas canvas(*gif);
  Row row(canvas.width, ChannelSet::rgba());
  std::vector<uint8_t> scratch;
  for (int frame = 0; frame < gif->ImageCount; ++frame) {
    canvas.composite(gif.get(), frame);
    fillRows(canvas, scratch, row, frame, sink);
  }
}

void runStb(const std::string& file, const FrameSink& sink) {
  const std::vector<uint8_t> data = readWholeFile(file);
  int* delays = nullptr;
  int width = 0, height = 0, frames = 0, components = 0;
  uint8_t* pixels = stbi_load_gif_from_memory(data.data(), int(data.size()), &delays, &width,
                                              &height, &frames, &components, 4);
  if (!pixels) throw std::runtime_error(file + ": stb_image: " + stbi_failure_reason());
  Row row(width, ChannelSet::rgba());
  const size_t stride = size_t(width) * 4;
  for (int frame = 0; frame < frames; ++frame) {
    // Frames lie one after another, each height * stride bytes; the row index below is flipped
    // because host rows count from the bottom.
    const uint8_t* picture = pixels + size_t(frame) * height * stride;
    for (int y = 0; y < height; ++y) {
      convertRgba(picture + size_t(height - 1 - y) * stride, width, row);
      if (sink) sink(frame, row, y);
    }
  }
  stbi_image_free(pixels);
  std::free(delays);
}

#ifndef CALDRIC_HAVE_WUFFS
// These stand-alone definitions apply only without CALDRIC_HAVE_WUFFS; with it, the Wuffs source
// file must supply both functions, or linking fails.
bool haveWuffs() { return false; }
void runWuffs(const std::string& file, const FrameSink&) {
  throw std::runtime_error(file + ": the benchmark was built without Wuffs");
}
#endif

bool runByName(const std::string& name, const std::string& file) {
  if (name == "ours") {
    runOurs(file, true);
  } else if (name == "ours_decode") {
    runOurs(file, false);
  } else if (name == "giflib") {
    runGiflib(file, true);
  } else if (name == "giflib_decode") {
    runGiflib(file, false);
  } else if (name == "stb") {
    runStb(file);
  } else if (name == "wuffs") {
    runWuffs(file);
  } else {
    return false;
  }
  return true;
}

DecodedCanvas decodeCanvas(const std::string& file) {
  GifFile gif = slurp(file);
  GifCanvas canvas(*gif);
  // Each frame is composited even though only the last is kept, since its pixels may depend on all
  // the earlier ones.
  for (int frame = 0; frame < gif->ImageCount; ++frame) canvas.composite(gif.get(), frame);
  DecodedCanvas decoded;
  decoded.width = canvas.width;
  decoded.height = canvas.height;
  decoded.indices = canvas.indices;
  packPalette(canvas, decoded.palette);
  return decoded;
}

void runLimit(const DecodedCanvas& canvas, int frames, Row& row) {
  std::vector<uint32_t> scratch(size_t(canvas.width));
  for (int frame = 0; frame < frames; ++frame) {
    for (int y = 0; y < canvas.height; ++y) {
      const uint8_t* source = canvas.indices.data() + size_t(canvas.height - 1 - y) * canvas.width;
      lookupRow(canvas.palette, source, canvas.width, scratch.data());
      // Reading the packed words as bytes gives red, green, blue, alpha only on a little-endian
      // machine.
      convertRgba(reinterpret_cast<const uint8_t*>(scratch.data()), canvas.width, row);
    }
  }
}

}  // namespace bench
