#pragma once

// The decoding pipelines the benchmarks time: ours through the host library
// and the loaded gifReader module, giflib's and stb_image's the way a user of
// those libraries would write them, and the bare palette-plus-conversion loop
// no decoder avoids. Every pipeline hands each frame to the host as float
// rows of red, green, blue and alpha through the host's own LUT, so they all
// convert the same samples the same way.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Caldric/Image/LUT.h"
#include "Caldric/Image/Read.h"
#include "Caldric/Image/Row.h"

namespace bench {

// Called after each row is delivered, with the frame (from 0), the row and its
// host row number, so that a check can compare pipelines. Empty when timing.
using FrameSink = std::function<void(int frame, const Caldric::Image::Row& row, int y)>;

struct Shape {
  int width = 0;
  int height = 0;
  int frames = 0;
  int64_t framePixels() const { return int64_t(width) * height * frames; }
};

// Shape as our reader sees it (frame count capped as the reader caps it).
Shape shapeOf(const std::string& file);

std::vector<uint8_t> readWholeFile(const std::string& file);

// How our reader is opened: with the compositing hint CALDRIC_BENCH_COMPOSITING
// names (indexed or standard), or with none, the reader's default model.
const Caldric::Image::ReadOptions& oursOptions();

// Ours: construct a Read, then for every frame in order prepareFrame() and,
// with rows, fillRow() over every row, all four channels. `threads` > 1
// splits each frame's rows into bands filled from that many threads.
void runOurs(const std::string& file, bool rows, int threads = 1, const FrameSink& sink = {});

// giflib: DGifSlurp, then composite each frame onto a canvas of indices by
// the reader's rules, then the same palette lookup and conversion per row.
// Without rows, DGifSlurp alone.
void runGiflib(const std::string& file, bool rows, const FrameSink& sink = {});

// stb_image: stbi_load_gif_from_memory (every frame composited to RGBA by
// stb), then the same conversion per row.
void runStb(const std::string& file, const FrameSink& sink = {});

// Wuffs: its decoder composites every frame onto an RGBA canvas, then the
// same conversion per row. Only when the benchmark was built with Wuffs'
// source (haveWuffs()); otherwise runWuffs throws.
bool haveWuffs();
void runWuffs(const std::string& file, const FrameSink& sink = {});

// Converts one interleaved RGBA row into the host row through the sRGB table,
// one to_float call per channel.
void convertRgba(const uint8_t* rgba, int width, Caldric::Image::Row& row);

// Runs the pipeline of that name once: "ours", "ours_decode" (no rows),
// "giflib", "giflib_decode" (DGifSlurp alone) or "stb". False for any other name.
bool runByName(const std::string& name, const std::string& file);

// The canvas of the last frame, already decoded, with its palette packed as
// 32-bit RGBA (alpha 0 on the transparent entry).
struct DecodedCanvas {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> indices;
  uint32_t palette[256] = {};
};
DecodedCanvas decodeCanvas(const std::string& file);

// The limit: `frames` times, every row of the canvas through the palette and
// converted, nothing else.
void runLimit(const DecodedCanvas& canvas, int frames, Caldric::Image::Row& row);

}  // namespace bench
