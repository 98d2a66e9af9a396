// Wuffs' pipeline, as its own examples drive the decoder: an RGBA canvas the
// decoder composites each frame onto (blending over what is there, or
// overwriting when the frame says so), then the host's to_float per row.

#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__GIF
#include CALDRIC_WUFFS_SOURCE

#include <cstring>
#include <stdexcept>

#include "Pipelines.h"

using namespace Caldric::Image;

namespace bench {

namespace {

// A null repr means success. Anything else throws, including notes that are not errors, so
// expected notes must be tested before calling this.
void check(wuffs_base__status status, const std::string& file) {
  if (status.repr) throw std::runtime_error(file + ": wuffs: " + status.repr);
}

// Clears a finished frame's rectangle to transparent black, as the GIF
// "restore to background" disposal asks.
void clearRect(std::vector<uint8_t>& canvas, int width, wuffs_base__rect_ie_u32 r) {
  for (uint32_t y = r.min_incl_y; y < r.max_excl_y; ++y)
    std::memset(&canvas[(size_t(y) * size_t(width) + r.min_incl_x) * 4], 0,
                size_t(r.max_excl_x - r.min_incl_x) * 4);
}

}  // namespace

bool haveWuffs() { return true; }

void runWuffs(const std::string& file, const FrameSink& sink) {
  std::vector<uint8_t> data = readWholeFile(file);
  wuffs_gif__decoder::unique_ptr decoder = wuffs_gif__decoder::alloc();
  if (!decoder) throw std::bad_alloc();
  // The final true marks the data as complete, so the decoder does not expect more input.
  wuffs_base__io_buffer source = wuffs_base__ptr_u8__reader(data.data(), data.size(), true);
  wuffs_base__image_config config;
  check(decoder->decode_image_config(&config, &source), file);
  const int width = int(config.pixcfg.width());
  const int height = int(config.pixcfg.height());
  // Replaces the file's native pixel format with the four-byte, non-premultiplied layout
  // convertRgba reads.
  config.pixcfg.set(WUFFS_BASE__PIXEL_FORMAT__RGBA_NONPREMUL, WUFFS_BASE__PIXEL_SUBSAMPLING__NONE,
                    uint32_t(width), uint32_t(height));
  std::vector<uint8_t> canvas(size_t(width) * size_t(height) * 4);
  wuffs_base__pixel_buffer pixels;
  // pixels refers to the canvas memory without copying it, so canvas must not be resized while
  // decoding.
  check(pixels.set_from_slice(&config.pixcfg,
                              wuffs_base__make_slice_u8(canvas.data(), canvas.size())),
        file);
  std::vector<uint8_t> work(size_t(decoder->workbuf_len().max_incl));

  Row row(width, ChannelSet::rgba());
  const size_t stride = size_t(width) * 4;
  for (int frame = 0;; ++frame) {
    wuffs_base__frame_config frameConfig;
    const wuffs_base__status status = decoder->decode_frame_config(&frameConfig, &source);
    // End of data is the normal way out and has a non-null repr, so it must be caught before
    // check() would throw.
    if (status.repr == wuffs_base__note__end_of_data) break;
    check(status, file);
    const wuffs_base__pixel_blend blend = frameConfig.overwrite_instead_of_blend()
                                              ? WUFFS_BASE__PIXEL_BLEND__SRC
                                              : WUFFS_BASE__PIXEL_BLEND__SRC_OVER;
    check(decoder->decode_frame(&pixels, &source, blend,
                                wuffs_base__make_slice_u8(work.data(), work.size()), nullptr),
          file);
    // Rows are delivered before disposal, because clearing the rectangle first would erase part of
    // the frame being shown.
    for (int y = 0; y < height; ++y) {
      convertRgba(&canvas[size_t(height - 1 - y) * stride], width, row);
      if (sink) sink(frame, row, y);
    }
    // Clearing now prepares the canvas for the next frame, which may blend over it.
    if (frameConfig.disposal() == WUFFS_BASE__ANIMATION_DISPOSAL__RESTORE_BACKGROUND)
      clearRect(canvas, width, frameConfig.bounds());
  }
}

}  // namespace bench
