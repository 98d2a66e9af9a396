#include "ImageFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <set>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "Failures.h"

namespace caldric::python {

using namespace Caldric::Image;

namespace {

// The host library names the file in its messages but keeps no errno, so the
// file is opened here first: a missing or unreadable file becomes the OSError
// subclass Python users catch. Without blocking, so that a FIFO is left to the
// host library to refuse rather than waited on for a writer.
void checkOpenable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw systemFailure(errno, path);
  struct stat info;
  const bool folder = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  ::close(fd);
  if (folder) throw systemFailure(EISDIR, path);
}

// Four planes into RGBA pixels, a 4 x 4 transpose for every four pixels: the
// plain loop's strided stores cost twice the time of filling the rows.
void interleave4(const float* r, const float* g, const float* b, const float* a, int width,
                 float* out) {
  int x = 0;
#if defined(__SSE2__)
  for (; x + 4 <= width; x += 4) {
    __m128 p0 = _mm_loadu_ps(r + x), p1 = _mm_loadu_ps(g + x);
    __m128 p2 = _mm_loadu_ps(b + x), p3 = _mm_loadu_ps(a + x);
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    _mm_storeu_ps(out + 4 * x, p0);
    _mm_storeu_ps(out + 4 * x + 4, p1);
    _mm_storeu_ps(out + 4 * x + 8, p2);
    _mm_storeu_ps(out + 4 * x + 12, p3);
  }
#endif
  for (; x < width; ++x) {
    out[4 * x] = r[x];
    out[4 * x + 1] = g[x];
    out[4 * x + 2] = b[x];
    out[4 * x + 3] = a[x];
  }
}

// Three planes into RGB pixels: the same transpose with an empty fourth plane,
// each pixel stored as four floats whose last the next pixel's store
// overwrites. The loop stops while a pixel follows the fourth, so that spare
// float always lands inside the row.
void interleave3(const float* r, const float* g, const float* b, int width, float* out) {
  int x = 0;
#if defined(__SSE2__)
  for (; x + 5 <= width; x += 4) {
    __m128 p0 = _mm_loadu_ps(r + x), p1 = _mm_loadu_ps(g + x);
    __m128 p2 = _mm_loadu_ps(b + x), p3 = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    _mm_storeu_ps(out + 3 * x, p0);
    _mm_storeu_ps(out + 3 * x + 3, p1);
    _mm_storeu_ps(out + 3 * x + 6, p2);
    _mm_storeu_ps(out + 3 * x + 9, p3);
  }
#endif
  for (; x < width; ++x) {
    out[3 * x] = r[x];
    out[3 * x + 1] = g[x];
    out[3 * x + 2] = b[x];
  }
}

void interleave(const Row& row, int width, int channels, float* out) {
  const float* r = row[Chan_Red];
  const float* g = row[Chan_Green];
  const float* b = row[Chan_Blue];
  if (channels == 4)
    interleave4(r, g, b, row[Chan_Alpha], width, out);
  else
    interleave3(r, g, b, width, out);
}

// Red, green and blue of every RGBA pixel times its alpha, in place: bytes
// rounded to the nearest, as c * a / 255.
void premultiply(float* samples, int pixels) {
  for (float* p = samples; p < samples + 4 * size_t(pixels); p += 4)
    for (int c = 0; c < 3; ++c) p[c] *= p[3];
}

void premultiply(uint8_t* samples, int pixels) {
  for (uint8_t* p = samples; p < samples + 4 * size_t(pixels); p += 4)
    for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * p[3] + 127) / 255);
}

// Rows per band of a read: about a million pixels, so that a signal is seen
// within a few milliseconds while bands stay long enough for every thread.
int bandRows(int width) { return std::max(1, (1 << 20) / std::max(width, 1)); }

}  // namespace

void afterForkInChild();

// Every open image, so that a forked child can mend the locks the parent's
// threads held at the fork.
struct LiveImages {
  std::mutex mutex;  // guards images; held only to add, remove or walk them
  std::set<ImageFile*> images;
};

namespace {

LiveImages& liveImages() {
  static LiveImages* live = [] {
    auto* made = new LiveImages;  // never destroyed: images may outlive static destructors
    pthread_atfork([] { liveImages().mutex.lock(); }, [] { liveImages().mutex.unlock(); },
                   afterForkInChild);
    return made;
  }();
  return *live;
}

}  // namespace

// The fork() only ran once the set was free (see liveImages()), so the set is
// whole; each image's own lock may be held by a thread the child does not have.
void afterForkInChild() {
  LiveImages& live = liveImages();
  for (ImageFile* image : live.images) image->leaveParentReadInChild();
  live.mutex.unlock();
}

// An image's lock is held across a whole read, which waits for the GIL between
// bands of rows, and the thread forking holds the GIL: a fork cannot wait for
// the lock to be free, so the child makes it anew (without destroying the old
// one, which is held) and leaves the half-made read behind.
void ImageFile::leaveParentReadInChild() {
  if (mutex_.try_lock()) {
    mutex_.unlock();
    return;
  }
  new (&mutex_) std::mutex;
  leftInTheMiddle_ = true;
}

// Under the lock. The parent's reader and row pool are left as they were,
// never destroyed: their state is half-way through a read of the parent's.
void ImageFile::reopenIfLeftInTheMiddle() {
  if (!leftInTheMiddle_ || !read_) return;
  if (!openedByPath_)
    throw PythonFailure{PyExc_ValueError,
                        path_ +
                            ": another thread was reading it when the process forked; open "
                            "it again in this process"};
  (void)read_.release();
  (void)pool_.release();
  poolThreads_ = 0;
  try {
    read_ = std::make_unique<Read>(path_, optionsAsked_);
    facts_ = Caldric::Render::readFacts(*read_, false);
  } catch (...) {
    rethrowForPython(path_);
  }
  leftInTheMiddle_ = false;
}

ImageFile::ImageFile(const std::string& path, const ReadOptions& options, Mode mode)
    : path_(path), optionsAsked_(options), mode_(mode) {
  checkOpenable(path);
  open([&] { return std::make_unique<Read>(path, options); });
}

ImageFile::ImageFile(int fd, const std::string& name, const ReadOptions& options, Mode mode)
    : path_(name), optionsAsked_(options), openedByPath_(false), mode_(mode) {
  open([&] { return std::make_unique<Read>(fd, name, options); });
}

ImageFile::~ImageFile() {
  LiveImages& live = liveImages();
  {
    std::lock_guard<std::mutex> lock(live.mutex);
    live.images.erase(this);
  }
  if (leftInTheMiddle_) {  // what the parent's thread left half-made is not destroyed
    (void)read_.release();
    (void)pool_.release();
  }
}

void ImageFile::open(const std::function<std::unique_ptr<Read>()>& make) {
  const std::string& path = path_;
  try {
    read_ = make();
    format_ = read_->format();
    maxPixels_ = read_->maxPixels();
    hasImage_ = read_->hasImage();
    if (hasImage_) {
      width_ = read_->width();
      height_ = read_->height();
      // As caldric writes them: RGB, or RGBA when the reader declared alpha.
      channels_ = read_->channels() >= 4 ? 4 : 3;
    }
    firstFrame_ = read_->firstFrame();
    lastFrame_ = read_->lastFrame();
    frame_ = firstFrame_;
    metadata_ = read_->metaData().items();
    facts_ = Caldric::Render::readFacts(*read_, false);
  } catch (...) {
    rethrowForPython(path);
  }
  LiveImages& live = liveImages();
  std::lock_guard<std::mutex> lock(live.mutex);
  live.images.insert(this);
}

Caldric::Render::FileFacts ImageFile::facts() {
  std::lock_guard<std::mutex> lock(mutex_);
  reopenIfLeftInTheMiddle();
  return facts_;
}

bool ImageFile::damaged() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (facts_.moreImages || facts_.noTrailer >= 0 || facts_.trailingBytes > 0) return true;
  for (const FrameInfo& frame : facts_.frames)
    if (frame.damage != FrameDamage::none) return true;
  return false;
}

int ImageFile::channels(Mode mode) const {
  if (!hasImage_) return 0;
  if (mode == Mode::own) return channels_;
  return mode == Mode::rgba ? 4 : 3;
}

void ImageFile::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (leftInTheMiddle_) {  // what the parent's thread left half-made is not destroyed
    (void)read_.release();
    (void)pool_.release();
  }
  closed_ = true;
  pool_.reset();
  read_.reset();
}

void ImageFile::checkReadable() const {
  if (!hasImage_) throw PythonFailure{NoImageError, path_ + ": holds no image"};
  if (closed()) throw PythonFailure{PyExc_ValueError, path_ + ": the image is closed"};
}

void ImageFile::read(std::optional<int> frame, SampleType type, int threads, void* out,
                     const Interruption& interruption, bool premultiplied, Mode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!read_) throw PythonFailure{PyExc_ValueError, path_ + ": the image is closed"};
  reopenIfLeftInTheMiddle();
  try {
    const int asked = frame.value_or(frame_);
    read_->prepareFrame(asked);
    frame_ = asked;
    // Decoding may have found damage (a corrupt code) in the frame or in the
    // images replayed under it.
    for (size_t i = 0; i < facts_.frames.size(); ++i)
      if (const auto info = read_->frameInfo(firstFrame_ + int(i))) facts_.frames[i] = *info;
    // An opaque file's alpha is 255 throughout, and RGB drops alpha: either
    // way multiplying by it changes nothing.
    const int channels = this->channels(mode);
    fill(type, threads, channels, out, interruption,
         premultiplied && channels == 4 && channels_ == 4);
  } catch (...) {
    rethrowForPython(path_);
  }
}

namespace {

ChannelSet channelSet(int channels) {
  return channels == 4 ? ChannelSet::rgba() : ChannelSet::rgb();
}

}  // namespace

Caldric::Render::RowPool& ImageFile::poolFor(int threads, int channels) {
  // A thread fills whole rows, so more threads than rows would only wait.
  threads = std::max(1, std::min(threads, height_));
  if (!pool_ || poolThreads_ != threads || poolChannels_ != channels) {
    pool_.reset();
    pool_ = std::make_unique<Caldric::Render::RowPool>(threads, width_, channelSet(channels));
    poolThreads_ = threads;
    poolChannels_ = channels;
  }
  return *pool_;
}

// Each row is premultiplied by the thread that filled it, while it is at hand.
// RGBA of an opaque file asks the reader for RGB alone, into rows made for
// RGBA whose alpha is set to opaque first: the reader declared no alpha, so
// it owes none, and what it keeps for one is no promise.
void ImageFile::fill(SampleType type, int threads, int channelCount, void* out,
                     const Interruption& interruption, bool premultiplied) {
  if (width_ <= 0 || height_ <= 0) return;
  const size_t rowSamples = size_t(width_) * size_t(channelCount);
  const bool opaqueAlpha = channelCount == 4 && channels_ == 3;
  const ChannelSet asked = channelSet(opaqueAlpha ? 3 : channelCount);
  Caldric::Render::RowPool& pool = poolFor(threads, channelCount);
  const int band = bandRows(width_);
  for (int first = 0; first < height_; first += band) {
    if (interruption) interruption();
    pool.run(std::min(band, height_ - first), [&](int index, Row& row) {
      const int top = first + index;
      const int y = height_ - 1 - top;
      if (type == SampleType::uint8) {
        // The reader's bytes straight into the array: no table either way.
        uint8_t* bytes = static_cast<uint8_t*>(out) + size_t(top) * rowSamples;
        if (opaqueAlpha) std::memset(bytes, 255, rowSamples);
        fillBytes(y, asked, row, bytes);
        if (premultiplied) premultiply(bytes, width_);
        return;
      }
      float* samples = static_cast<float*>(out) + size_t(top) * rowSamples;
      if (opaqueAlpha) std::fill_n(row.writable(Chan_Alpha), width_, 1.0f);
      read_->fillRow(y, asked, row);
      interleave(row, width_, channelCount, samples);
      if (premultiplied) premultiply(samples, width_);
    });
  }
}

// Row y's bytes into pixels, through a row that holds them only meanwhile.
void ImageFile::fillBytes(int y, const ChannelSet& channels, Row& row, uint8_t* pixels) {
  row.holdBytes(pixels);
  try {
    read_->fillRow(y, channels, row);
  } catch (...) {
    row.holdBytes(nullptr);
    throw;
  }
  row.holdBytes(nullptr);
}

}  // namespace caldric::python
