/*
 * Encodes a float picture as the bytes of an OpenEXR file, wholly in memory: encodeExr() has
 * writeInto() fill a MemoryStream, then moves the bytes out. The pixels are not copied first;
 * OpenEXR reads them through pointers into the caller's samples, which must stay alive and
 * unchanged during the call. exrOptionsFor() checks the compression name beforehand. An ExrThreads
 * object has to live around the encoding for its thread count to apply, since that count belongs
 * to the process and not to a picture.
 */
#include "ExrFile.h"

#include <Caldric/Render/Error.h>
#include <Iex.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>
#include <half.h>

#include <cstring>
#include <exception>

#include "ExrThreadPool.h"

namespace Caldric::Render {

namespace {

// Indexed by a sample's place in the interleaved pixel, so a picture can have at most four
// channels.
const char* const kChannelNames[] = {"R", "G", "B", "A"};

// OpenEXR's output stream into memory. OpenEXR seeks back to write the line
// offsets last, so writes may land inside what is there.
class MemoryStream : public Imf::OStream {
 public:
  explicit MemoryStream(const std::string& name) : Imf::OStream(name.c_str()) {}

  void write(const char c[], int n) override {
    // Grows only when the write passes the end: with 100 bytes held and the position at 8, writing
    // 16 replaces bytes 8 to 23 and the size stays 100.
    if (position_ + size_t(n) > bytes_.size()) bytes_.resize(position_ + size_t(n));
    std::memcpy(bytes_.data() + position_, c, size_t(n));
    position_ += size_t(n);
  }
  uint64_t tellp() override { return position_; }
  void seekp(uint64_t pos) override { position_ = size_t(pos); }

  // The position is not reset, so this is the last call on a stream.
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

// An attribute of OpenEXR's "bytes" type, which the OpenEXR we build with
// does not have yet: only written, never read back through this class.
class BytesAttribute : public Imf::Attribute {
 public:
  BytesAttribute(std::string hint, std::shared_ptr<const std::string> bytes)
      : hint_(std::move(hint)), bytes_(std::move(bytes)) {}

  const char* typeName() const override { return kExrBytesType; }
  // Header::insert() keeps a copy made here, so the temporary in writeInto() may end at once; the
  // copy shares the profile's bytes.
  Imf::Attribute* copy() const override { return new BytesAttribute(*this); }

  void writeValueTo(Imf::OStream& os, int) const override {
    // Shifting puts the lowest byte first whatever the machine's byte order: the 26 characters of
    // kExrIccHint give 26, 0, 0, 0. The profile's own length is not written; it is the attribute's
    // size less these 4 bytes and the hint.
    const uint32_t length = uint32_t(hint_.size());
    const char lengthBytes[4] = {char(length), char(length >> 8), char(length >> 16),
                                 char(length >> 24)};
    os.write(lengthBytes, sizeof lengthBytes);
    os.write(hint_.data(), int(hint_.size()));
    os.write(bytes_->data(), int(bytes_->size()));
  }
  void readValueFrom(Imf::IStream&, int, int) override {
    throw Iex::LogicExc("a bytes attribute is only written here");
  }
  void copyValueFrom(const Imf::Attribute& other) override {
    const auto* bytes = dynamic_cast<const BytesAttribute*>(&other);
    if (!bytes) throw Iex::TypeExc("not a bytes attribute");
    *this = *bytes;
  }

 private:
  std::string hint_;
  std::shared_ptr<const std::string> bytes_;  // shared by every frame's header
};

Imf::Compression imfCompression(ExrCompression compression) {
  switch (compression) {
    case ExrCompression::none:
      return Imf::NO_COMPRESSION;
    case ExrCompression::zips:
      return Imf::ZIPS_COMPRESSION;
    case ExrCompression::piz:
      return Imf::PIZ_COMPRESSION;
    case ExrCompression::dwaa:
      return Imf::DWAA_COMPRESSION;
    case ExrCompression::zip:
      break;
  }
  // Reached by zip, and by a value outside the enumerators.
  return Imf::ZIP_COMPRESSION;
}

void writeInto(MemoryStream& stream, const FloatPicture& picture, const ExrOptions& options) {
  // Describes the samples in memory as well as the file: nothing is converted here, so the caller
  // must already hold floats or halves to match fullFloat.
  const Imf::PixelType type = options.fullFloat ? Imf::FLOAT : Imf::HALF;
  Imf::Header header(picture.width, picture.height);
  header.compression() = imfCompression(options.compression);
  for (int c = 0; c < picture.channels; ++c)
    header.channels().insert(kChannelNames[c], Imf::Channel(type));
  if (options.iccProfile)
    header.insert(kExrIccAttribute, BytesAttribute(kExrIccHint, options.iccProfile));

  // Strides are in bytes. Half RGBA 100 pixels wide has samples of 2, an xStride of 8 and a
  // yStride of 800, and green starts at byte 2.
  const size_t sampleSize = options.fullFloat ? sizeof(float) : sizeof(half);
  const size_t xStride = sampleSize * size_t(picture.channels);
  const size_t yStride = xStride * size_t(picture.width);
  const char* base = static_cast<const char*>(picture.samples);
  Imf::FrameBuffer frame;
  for (int c = 0; c < picture.channels; ++c)
    frame.insert(
        kChannelNames[c],
        Imf::Slice(type, const_cast<char*>(base + sampleSize * size_t(c)), xStride, yStride));
  // The constructor writes the header, so channels, compression and profile must be set by now.
  // The line offsets are filled in when output is destroyed, so the stream is complete only once
  // this function has returned.
  Imf::OutputFile output(stream, header);
  output.setFrameBuffer(frame);
  output.writePixels(picture.height);
}

bool exrCompressionNamed(const std::string& name, ExrCompression& compression) {
  const std::pair<const char*, ExrCompression> names[] = {{"none", ExrCompression::none},
                                                          {"zip", ExrCompression::zip},
                                                          {"zips", ExrCompression::zips},
                                                          {"piz", ExrCompression::piz},
                                                          {"dwaa", ExrCompression::dwaa}};
  // The match is exact, case included; compression is left as it was when no name fits.
  for (const auto& [known, value] : names)
    if (name == known) {
      compression = value;
      return true;
    }
  return false;
}

}  // namespace

ExrOptions exrOptionsFor(const std::string& output, const std::optional<std::string>& compression,
                         bool fullFloat) {
  ExrOptions options;
  options.fullFloat = fullFloat;
  if (compression && !exrCompressionNamed(*compression, options.compression))
    throw UsageError(output,
                     {Setting::compression,
                      " for EXR is none, zip, zips, piz or dwaa, not \"" + *compression + "\""});
  return options;
}

ExrThreads::ExrThreads(int threads) {
  // Threads the system refuses (a process limit) leave compression to the
  // threads that started, or to the calling thread, as with one thread.
  useExrThreadPool();
  // Read after the pool is in place, so the count saved is that of the pool the destructor sets it
  // back on.
  before_ = Imf::globalThreadCount();
  // One thread means no workers: with 0 the pool runs each task on the calling thread.
  Imf::setGlobalThreadCount(threads > 1 ? threads : 0);
}

ExrThreads::~ExrThreads() { Imf::setGlobalThreadCount(before_); }

std::vector<uint8_t> encodeExr(const FloatPicture& picture, const ExrOptions& options,
                               const std::string& path) {
  MemoryStream stream(path);
  try {
    writeInto(stream, picture, options);
  } catch (const std::bad_alloc&) {
    // std::bad_alloc is a std::exception too, so it is caught first; otherwise running out of
    // memory would be reported as an error of the file.
    throw;
  } catch (const std::exception& e) {
    throw FileError(path, e.what());
  }
  return stream.take();
}

}  // namespace Caldric::Render
