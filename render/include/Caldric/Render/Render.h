#pragma once

// The render library: frames of an image file written as PNG or OpenEXR
// files, or laid out on a contact sheet.
//
// It stands on the host library (Caldric::Image), through which it reads
// every input, and on nothing of the programs above it: `caldric` and the
// Python module both call it. It owns the writers, the atomic output files,
// the threads that fill rows and encode frames, frame lists and output
// patterns. It keeps no process-wide state: it writes nothing to the standard
// streams (warnings go to the job's sink), installs no signal handler and
// leaves the allocator and OpenEXR's thread count as it found them. Standard
// input, signals, progress lines and exit codes are the program's.

#include <Caldric/Image/Read.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Error.h"
#include "Export.h"
#include "FrameList.h"
#include "RowPool.h"

namespace Caldric::Render {

// The most bytes a program copies into memory from an input that is not a
// regular file (standard input, a Python stream) before it refuses it: 1 GiB.
constexpr int64_t kDefaultMaxInputBytes = int64_t(1) << 30;

// What a PNG is written as. `exact` picks a palette when the picture holds 256
// distinct colours or fewer, which a PNG reader expands to the same RGB or
// RGBA bytes, and RGB or RGBA otherwise; `rgb` always writes RGB or RGBA.
enum class PngType { exact, rgb };

// A warning about a job that goes on: "<file>: <what>".
using WarningSink = std::function<void(const std::string& message)>;
// Called after each frame is done, one call at a time, from any thread.
using ProgressSink = std::function<void(int64_t done, int64_t total)>;

// Where a job reads from: a path, or an open descriptor it takes over (read
// from offset 0, closed when the job ends; `name` then stands for it in
// messages).
struct Input {
  std::string name;
  int descriptor = -1;
};

// Open-time hint values under which the reader says the file's frames can
// come out otherwise, by hint name: its Names::suggestKey(hint) metadata items.
using Suggestions = std::map<std::string, std::string>;

// What a job read: the input as the reader published it.
struct InputFacts {
  std::string format;
  int width = 0, height = 0, channels = 0;
  int firstFrame = 1, lastFrame = 0;
  Suggestions suggestions{};
};

struct RenderJob {
  Input input;
  // The output files: a run of '#' (as many digits, zero-padded) or "%d" /
  // "%0Nd" stands for the frame number; .png (8-bit, straight colour) or
  // .exr (floats, colour premultiplied by alpha).
  // {stem}, {name} and {parent} stand for the input's name without its
  // extension, its whole name and its folder's name, filled in literally.
  std::string pattern;
  bool null = false;                 // decode and deliver every row, write nothing
  std::optional<FrameList> frames;   // every frame of the file when not given
  Caldric::Image::ReadOptions read;  // the table, and whatever else the reader is told
  int threads = 1;
  bool fullFloat = false;  // 32-bit float EXR instead of half
  bool force = false;      // go ahead with more than 100 times the file's frames
  // Damage (a damaged image, the file's own) fails the job before the damaged
  // frame is written; without it, each is a warning and the frame is written.
  bool strict = false;
  // A zlib level "0" to "9" for PNG, "none", "zip", "zips", "piz" or "dwaa"
  // for EXR; each format's default when not given.
  std::optional<std::string> compression;
  PngType pngType = PngType::exact;
  bool makeFolders = false;  // make the outputs' missing folders once the input opened
  // A .ffconcat or .json file written once the frames are: each frame's file,
  // named relative to its folder, with the delay the input stores for it.
  // {stem}, {name} and {parent} as in pattern. Its place is taken (under a
  // temporary name) before the first frame is written.
  std::optional<std::string> timing;
  WarningSink warnings;
  ProgressSink progress;
};

struct RenderResult {
  int64_t frames = 0;              // frames delivered
  std::vector<std::string> files;  // the files written, in the order they were put in place
  int64_t bytes = 0;               // written into them
  InputFacts input;
  int threads = 0;      // encoding and writing files
  int fillThreads = 0;  // filling rows
};

// Writes the job's frames. Every output is written under a temporary name and
// renamed into place when complete, then the folders are synced. Every
// failure is a Caldric::Image::Error of its kind: UsageError for a job that
// cannot be done, before anything is written; FileError, MemoryError or the
// host library's own, naming the file, otherwise.
CALDRIC_RENDER_API RenderResult render(const RenderJob& job);

struct SheetJob {
  Input input;
  std::string output;  // a .png file; {stem}, {name} and {parent} as in a render's pattern
  std::optional<FrameList> frames;
  Caldric::Image::ReadOptions read;  // the hints the reader is told; the table is the sheet's own
  int columns = 0;                   // 0: about as many columns as rows
  double scale = 1.0;
  int threads = 1;
  bool force = false;
  bool strict = false;                     // as a render's
  std::optional<std::string> compression;  // a zlib level "0" to "9"
  PngType pngType = PngType::exact;
  WarningSink warnings;
  ProgressSink progress;
};

struct SheetResult {
  int64_t frames = 0;  // frames on the sheet
  std::string file;
  int64_t bytes = 0;
  InputFacts input;
  int fillThreads = 0;
};

// A contact sheet: every frame in a grid with its number. Throws as render().
CALDRIC_RENDER_API SheetResult renderSheet(const SheetJob& job);

// The pattern with {stem}, {name} and {parent} filled in for the input at
// path, as the job for that input does: literally, so that a '#' or '%' in a
// name stays part of it.
CALDRIC_RENDER_API std::string fillInputNames(const std::string& pattern, const std::string& path);

// Several jobs run one after another (several inputs through one pattern):
// throws UsageError, before anything is written, when two of them name the
// same input file (the same device and inode) or would write the same file
// (a frame's or the timing file), over every frame each asks for, or when a
// file any of them would write is one of the inputs (the same device and
// inode, or the same path once its folders are resolved). An input that cannot be opened is left
// out: it fails on its own when its job runs.
CALDRIC_RENDER_API void checkDistinctOutputs(const std::vector<RenderJob>& jobs);
CALDRIC_RENDER_API void checkDistinctOutputs(const std::vector<SheetJob>& jobs);

// Removes every temporary file a job in this process has open. Only
// async-signal-safe calls: a program's signal handler may call it before
// the process ends.
CALDRIC_RENDER_API void removeTemporaryFiles() noexcept;

// For a program about to end, from a thread of its own (not a signal
// handler): stops every job in this process from making another temporary
// file (a job that tries waits for ever), waits for the files being made,
// and removes every temporary file. Nothing a job writes afterwards is left.
CALDRIC_RENDER_API void stopAndRemoveTemporaryFiles() noexcept;

}  // namespace Caldric::Render
