#include "Caldric/Image/Reader.h"

#include <algorithm>
#include <cstdint>
#include <string>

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
    r.loadingRefusal = "built for reader interface version " + std::to_string(abiVersion) +
                       ", this host reads version " + std::to_string(kReaderAbiVersion);
    return;
  }
  if (!name || !constructor || !test) {
    r.loadingRefusal = std::string("registers ") +
                       (name ? "format \"" + std::string(name) + "\"" : "a format with no name") +
                       (!constructor ? " with no build function" : !test ? " with no test function" : "");
    return;
  }
  r.formats.push_back({name, r.loadingModule, this});
}

Reader::Description::~Description() {
  auto& r = detail::registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto& f = r.formats;
  f.erase(std::remove_if(f.begin(), f.end(), [this](const Plugins::Format& e) {
            return e.description == this;
          }),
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

void Reader::from_byte(Channel z, float* dst, const unsigned char* src,
                       const unsigned char* premult, int count, int stride) const {
  const LUT* table = lut();
  if (!table) table = &LUT::get(Lut::srgb);
  table->to_float(z, dst, src, premult, count, stride);
}

}  // namespace Image
}  // namespace Caldric
