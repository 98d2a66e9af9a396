#include "Timing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "AtomicFile.h"
#include "Caldric/Render/Error.h"
#include "Caldric/Render/Text.h"
#include "OutputPattern.h"

namespace Caldric::Render {

namespace {

namespace fs = std::filesystem;

// A frame's file as the timing file names it: relative to the timing file's
// folder, where readers of both formats look for it.
std::string relativeTo(const std::string& timing, const std::string& file) {
  const fs::path folder = fs::absolute(timing).lexically_normal().parent_path();
  const fs::path relative = fs::absolute(file).lexically_normal().lexically_relative(folder);
  return relative.empty() ? file : relative.string();
}

// Inside single quotes the concat demuxer ends a quote at a quote: a quote in
// a name is closed, escaped and opened again.
std::string quoted(const std::string& name) {
  std::string text = "'";
  for (char c : name) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

std::string seconds(int hundredths) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d0", hundredths / 100, hundredths % 100);
  return text;
}

int delayOf(const FileFacts& facts, int frame, int firstFrame) {
  const size_t index = size_t(frame - firstFrame);
  return index < facts.frames.size() ? facts.frames[index].delay : 0;
}

// ffmpeg reads a still image at 25 frames a second and would round each
// frame's start to 1/25 s; read at 100, starts fall on the stored hundredths.
// The concat demuxer takes such an option only with -safe 0.
std::string fileEntry(const std::string& path, const std::string& file) {
  return "file " + quoted(relativeTo(path, file)) + "\noption framerate 100\n";
}

std::string ffconcat(const std::string& path,
                     const std::vector<std::pair<int, std::string>>& frames, const FileFacts& facts,
                     int firstFrame) {
  std::string text = "ffconcat version 1.0\n";
  for (const auto& [frame, file] : frames)
    text += fileEntry(path, file) + "duration " + seconds(delayOf(facts, frame, firstFrame)) + "\n";
  if (!frames.empty()) text += fileEntry(path, frames.back().second);
  return text;
}

std::string json(const std::string& path, const std::vector<std::pair<int, std::string>>& frames,
                 const FileFacts& facts, int firstFrame) {
  int64_t total = 0;
  std::string list;
  for (const auto& [frame, file] : frames) {
    const int delay = delayOf(facts, frame, firstFrame);
    total += int64_t(delay) * 10;
    list += std::string(list.empty() ? "" : ",\n") + "    {\"frame\": " + std::to_string(frame) +
            ", \"file\": " + jsonString(relativeTo(path, file)) +
            ", \"delay_ms\": " + std::to_string(delay * 10) + "}";
  }
  return "{\n  \"loop\": " + (facts.loop ? std::to_string(*facts.loop) : std::string("null")) +
         ",\n  \"duration_ms\": " + std::to_string(total) + ",\n  \"frames\": [\n" + list +
         "\n  ]\n}\n";
}

}  // namespace

TimingFormat timingFormatOf(const std::string& path) {
  const std::string extension = extensionOf(path);
  if (extension == "ffconcat") return TimingFormat::ffconcat;
  if (extension == "json") return TimingFormat::json;
  throw UsageError(path, "cannot tell the timing format: name it .ffconcat or .json");
}

void writeTiming(const std::string& path, const std::vector<std::pair<int, std::string>>& frames,
                 const FileFacts& facts, int firstFrame) {
  const std::string text = timingFormatOf(path) == TimingFormat::ffconcat
                               ? ffconcat(path, frames, facts, firstFrame)
                               : json(path, frames, facts, firstFrame);
  AtomicFile file(path);
  if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size())
    throw FileError(path, std::strerror(errno), errno);
  file.commit();
}

}  // namespace Caldric::Render
