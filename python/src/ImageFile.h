#pragma once

#include <Caldric/Image/Read.h>
#include <Caldric/Render/FileFacts.h>
#include <Caldric/Render/RowPool.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace caldric::python {

enum class SampleType {
  float32,  // the floats the reader delivered, unchanged
  uint8,    // the bytes behind them: the file's palette bytes
};

// The channels frames come out with: the file's own (RGB, or RGBA when the
// reader declared alpha), or fixed whatever the file. RGB of a file with
// alpha drops it, as Pillow's convert("RGB") does: each pixel keeps the
// colour it holds. RGBA of an opaque file has alpha 255 throughout. The
// reader's rows are filled with the channels asked for, so neither costs a
// copy.
enum class Mode { own, rgb, rgba };

// One open file behind a Python image object: the host library's Read, and a
// lock so that the object can be shared by threads. Everything that touches
// the reader runs under the lock and may run without the GIL; the lock is never
// taken with the GIL held, so a read may take the GIL to check for signals.
// Failures are thrown as PythonFailure naming the file.
class ImageFile {
 public:
  // Called between bands of rows during a read; throws to stop it.
  using Interruption = std::function<void()>;

  // path holds the file system's bytes; options are the reader's.
  // mode: the channels of its frames unless a read asks for others.
  ImageFile(const std::string& path, const Caldric::Image::ReadOptions& options, Mode mode);
  // Reads an open descriptor, which it takes over; name stands for it in messages.
  ImageFile(int fd, const std::string& name, const Caldric::Image::ReadOptions& options, Mode mode);
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // How it was opened, so that it can be opened again elsewhere: the options
  // as asked for, and whether path() is a path at all.
  const Caldric::Image::ReadOptions& optionsAsked() const { return optionsAsked_; }
  // The pixel limit the reader was given, whether asked for or from the
  // environment: the largest int64_t for none.
  int64_t maxPixels() const { return maxPixels_; }
  bool openedByPath() const { return openedByPath_; }

  // What the reader declared at open; still there after close().
  const std::string& path() const { return path_; }
  const std::string& format() const { return format_; }
  bool hasImage() const { return hasImage_; }
  int width() const { return width_; }  // 0 without an image
  int height() const { return height_; }
  // The channels of frames read in the mode asked at open; 0 without an image.
  int channels() const { return channels(mode_); }
  // The channels of frames read in mode: 3 or 4, 0 without an image.
  int channels(Mode mode) const;
  Mode mode() const { return mode_; }
  int firstFrame() const { return firstFrame_; }
  int lastFrame() const { return lastFrame_; }
  int frameCount() const { return lastFrame_ >= firstFrame_ ? lastFrame_ - firstFrame_ + 1 : 0; }
  const std::map<std::string, std::string>& metadata() const { return metadata_; }
  // What the file says besides pixels: from indexing at open, with the damage
  // decoding found in the frames read since.
  Caldric::Render::FileFacts facts();

  // Whether the file's facts hold any damage: at open, or found by the reads
  // since.
  bool damaged();
  // Damage is told to Python once per image (Damage.h): a warning, or under
  // strict=True an error.
  bool strict = false;
  std::atomic<bool> damageTold{false};

  // The frame read last, or the first before any read.
  int frame() const { return frame_; }
  bool closed() const { return closed_; }
  void close();

  // Throws NoImageError for a file without a picture, ValueError once closed.
  void checkReadable() const;

  // Prepares frame (the current one when unset) and fills out with its
  // height x width x channels samples, top row first, from `threads` threads,
  // calling interruption between bands of rows, with channels(mode)
  // channels. premultiplied: red, green and blue of RGBA pixels times alpha,
  // bytes rounded to the nearest.
  void read(std::optional<int> frame, SampleType type, int threads, void* out,
            const Interruption& interruption, bool premultiplied, Mode mode);

 private:
  void open(const std::function<std::unique_ptr<Caldric::Image::Read>()>& make);
  friend void afterForkInChild();
  void leaveParentReadInChild();
  void reopenIfLeftInTheMiddle();
  Caldric::Render::RowPool& poolFor(int threads, int channels);
  void fill(SampleType type, int threads, int channels, void* out, const Interruption& interruption,
            bool premultiplied);
  void fillBytes(int y, const Caldric::Image::ChannelSet& channels, Caldric::Image::Row& row,
                 uint8_t* pixels);

  std::string path_;
  Caldric::Image::ReadOptions optionsAsked_;
  int64_t maxPixels_ = 0;
  bool openedByPath_ = true;
  std::string format_;
  bool hasImage_ = false;
  int width_ = 0;
  int height_ = 0;
  int channels_ = 0;  // the file's own: 3, or 4 with alpha; 0 without an image
  Mode mode_ = Mode::own;
  int firstFrame_ = 1;
  int lastFrame_ = 0;
  std::map<std::string, std::string> metadata_;

  std::atomic<int> frame_{1};  // read without the lock
  std::atomic<bool> closed_{false};
  std::mutex mutex_;                                // guards everything below
  std::unique_ptr<Caldric::Image::Read> read_;      // null once closed
  std::unique_ptr<Caldric::Render::RowPool> pool_;  // kept between reads: threads cost to start
  Caldric::Render::FileFacts facts_;
  int poolThreads_ = 0;
  int poolChannels_ = 0;  // 3 or 4: the rows of pool_ hold RGB or RGBA
  // Set in a forked child when another thread of the parent was in the middle
  // of a read at the fork: the reader's state is half-made, so the next call
  // opens the file again.
  bool leftInTheMiddle_ = false;
};

}  // namespace caldric::python
