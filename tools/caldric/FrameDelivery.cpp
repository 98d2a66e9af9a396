#include "FrameDelivery.h"

#include <algorithm>
#include <stdexcept>

#include "Failure.h"

namespace caldric {

namespace {
constexpr size_t kBandBytes = size_t(4) << 20;
constexpr int kRowsPerThread = 4;
}  // namespace

std::optional<FrameList> parseFrames(const std::string& file,
                                     const std::optional<std::string>& spec) {
  if (!spec) return std::nullopt;
  try {
    return FrameList::parse(*spec);
  } catch (const std::invalid_argument& e) {
    throw UsageError(file, std::string("--frames: ") + e.what());
  }
}

int bandRowsFor(int height, size_t bytesPerRow, int threads) {
  const size_t fit = std::max<size_t>(1, kBandBytes / std::max<size_t>(bytesPerRow, 1));
  const size_t busy = size_t(std::max(threads, 1)) * kRowsPerThread;
  return int(std::min(std::max(fit, busy), size_t(height)));
}

void deliverFrame(RowPool& pool, int height, int bandRows, const FillRow& fill,
                  const FlushBand& flush) {
  for (int first = 0; first < height; first += bandRows) {
    const int rows = std::min(bandRows, height - first);
    pool.run(rows, [&](int slot, Caldric::Image::Row& row) { fill(first + slot, slot, row); });
    flush(first, rows);
  }
}

}  // namespace caldric
