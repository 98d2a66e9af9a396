/*
 * Registers image formats in the shared registry and gives readers their common defaults and
 * sample conversion. A Description adds itself on construction and removes itself on destruction,
 * both under the registry's mutex, so its address must stay valid in between. A Reader takes its
 * settings from the Read it was given, or from fixed defaults without one. Samples pass through
 * from_byte, which either copies bytes into the thread's byte row or converts them to floats
 * through a LUT.
 */
#include "Caldric/Image/Reader.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "ByteRows.h"
#include "Caldric/Image/LUT.h"
#include "Caldric/Image/Read.h"
#include "Registry.h"

namespace Caldric {
namespace Image {

const char* PictureTooLarge::what() const noexcept { return "picture too large"; }

Reader::Description::Description(const char* name, BuildFn constructor, TestFn test, int abiVersion)
    : Description(name, constructor, test, nullptr, abiVersion) {}

Reader::Description::Description(const char* name, BuildFn constructor, TestFn test,
                                 const Hint* hints, int abiVersion)
    : name(name), constructor(constructor), test(test), abiVersion(abiVersion), hints(hints) {
  auto& r = detail::registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // loadModule reports a refusal and unloads the module.
  if (abiVersion != kReaderAbiVersion) {
    // A constructor run during module loading has no return value to report with, so the reason is
    // left in the registry and no format is added.
    r.loadingRefusal = "built for reader interface version " + std::to_string(abiVersion) +
                       ", this host reads version " + std::to_string(kReaderAbiVersion);
    return;
  }
  if (!name || !constructor || !test) {
    r.loadingRefusal = std::string("registers ") +
                       (name ? "format \"" + std::string(name) + "\"" : "a format with no name") +
                       (!constructor ? " with no build function"
                        : !test      ? " with no test function"
                                     : "");
    return;
  }
  r.formats.push_back({name, r.loadingModule, this});
}

Reader::Description::~Description() {
  auto& r = detail::registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto& f = r.formats;
  // Matching on the address removes just this object's entry, even if another has the same name; a
  // refused Description finds nothing to erase.
  f.erase(std::remove_if(f.begin(), f.end(),
                         [this](const Plugins::Format& e) { return e.description == this; }),
          f.end());
}

Reader::Reader(Read* iop) : iop_(iop), lut_(nullptr) {}

Reader::~Reader() = default;

const MetaData::Bundle& Reader::metaDataBundle() {
  static const MetaData::Bundle empty;
  return empty;
}

int Reader::frame() const { return iop_ ? iop_->frame() : 1; }

int64_t Reader::maxPixels() const { return iop_ ? iop_->maxPixels() : kDefaultMaxPixels; }
const char* Reader::hint(const char* name) const { return iop_ ? iop_->hint(name) : nullptr; }

void Reader::set_info(int width, int height, int channels, double aspect) {
  width_ = width;
  height_ = height;
  channelCount_ = channels;
  aspect_ = aspect;
  infoSet_ = true;
}

thread_local Row* detail::byteRow = nullptr;

void Reader::from_byte(Channel z, float* dst, const unsigned char* src,
                       const unsigned char* premult, int count, int stride) const {
  // Into a row that holds bytes, unconverted samples are copied as they are.
  // Premultiplied ones go through the floats, which Read::fillRow converts.
  Row* row = detail::byteRow;
  if (row && !premult && count > 0 && row->channels_.contains(z)) {
    const uintptr_t plane = reinterpret_cast<uintptr_t>(row->planes_[z]);
    const uintptr_t at = reinterpret_cast<uintptr_t>(dst);
    // Compared as integers because dst may point outside this plane, for instance into a caller's
    // own buffer; such runs fall through to the float conversion below.
    if (at >= plane && (at - plane) / sizeof(float) + size_t(count) <= size_t(row->width_) &&
        (at - plane) % sizeof(float) == 0) {
      const int from = int((at - plane) / sizeof(float));
      Row::Delivery& delivered = row->delivered_[z];
      // Runs must arrive left to right without gaps or overlaps: with end at 64, 36 samples from
      // 64 move it to 100, while a run from 32 sets broken.
      if (from == delivered.end)
        delivered.end += count;
      else
        delivered.broken = true;
      const int pixel = row->channels_.size();
      // Bytes are interleaved by pixel: with three channels, sample 10 of slot 1 lands at byte 10
      // * 3 + 1 = 31, the next at 34.
      uint8_t* out = row->bytes_ + size_t(from) * size_t(pixel) + size_t(row->slot_[z]);
      for (int i = 0; i < count; ++i)
        out[size_t(i) * size_t(pixel)] = src[size_t(i) * size_t(stride)];
      return;
    }
  }
  const LUT* table = lut();
  if (!table) table = &LUT::get(Lut::srgb);
  table->to_float(z, dst, src, premult, count, stride);
}

}  // namespace Image
}  // namespace Caldric
