#include "FrameDelivery.h"

#include <stdexcept>

#include "Failure.h"

namespace caldric {

std::optional<FrameList> parseFrames(const std::string& file,
                                     const std::optional<std::string>& spec) {
  if (!spec) return std::nullopt;
  try {
    return FrameList::parse(*spec);
  } catch (const std::invalid_argument& e) {
    throw UsageError(file, std::string("--frames: ") + e.what());
  }
}

PngOptions pngOptionsFor(const std::string& output, const std::optional<std::string>& compression,
                         PngType type) {
  PngOptions options;
  options.type = type;
  if (!compression) return options;
  if (compression->size() != 1 || (*compression)[0] < '0' || (*compression)[0] > '9')
    throw UsageError(output, "--compression for PNG is a zlib level from 0 to 9, not \"" +
                                 *compression + "\"");
  options.level = (*compression)[0] - '0';
  return options;
}

ExrOptions exrOptionsFor(const std::string& output, const std::optional<std::string>& compression,
                         bool fullFloat) {
  ExrOptions options;
  options.fullFloat = fullFloat;
  if (compression && !exrCompressionNamed(*compression, options.compression))
    throw UsageError(output, "--compression for EXR is none, zip, zips, piz or dwaa, not \"" +
                                 *compression + "\"");
  return options;
}

}  // namespace caldric
