#include "Timing.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "AtomicFile.h"
#include "Caldric/Render/Error.h"
#include "Caldric/Render/Text.h"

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
// a name is closed, escaped and opened again. A relative name starts with
// "./", so that ffmpeg takes no "a:" for a protocol nor a leading '#' for
// anything but the name.
std::string quoted(const std::string& name) {
  std::string text = name.empty() || name[0] == '/' ? "'" : "'./";
  for (char c : name) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

std::string seconds(int hundredths) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d0", hundredths / 100, hundredths % 100);
  return text;
}

// The reader clamps a frame it does not hold to its first or last one, which
// is shown as long as that frame.
int delayOf(const FileFacts& facts, int frame, int firstFrame) {
  if (facts.frames.empty()) return 0;
  const int64_t index =
      std::clamp<int64_t>(int64_t(frame) - firstFrame, 0, int64_t(facts.frames.size()) - 1);
  return facts.frames[size_t(index)].delay;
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
  const size_t slash = path.rfind('/');
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  const auto endsWith = [&](const std::string& end) {
    return name.size() >= end.size() &&
           name.compare(name.size() - end.size(), end.size(), end) == 0;
  };
  if (endsWith(".ffconcat")) return TimingFormat::ffconcat;
  if (endsWith(".json")) return TimingFormat::json;
  throw UsageError(path, "cannot tell the timing format: name it .ffconcat or .json");
}

void checkTimedName(const std::string& path, const std::string& file) {
  if (timingFormatOf(path) != TimingFormat::ffconcat) return;
  if (file.find_first_of("\n\r") != std::string::npos)
    throw UsageError(file, "holds a line break, which an .ffconcat file cannot name: use .json");
}

TimingFile::TimingFile(const std::string& path)
    : path_(path), format_(timingFormatOf(path)), file_(std::make_unique<AtomicFile>(path)) {}

TimingFile::~TimingFile() = default;

void TimingFile::write(const std::vector<std::pair<int, std::string>>& frames,
                       const FileFacts& facts, int firstFrame) {
  const std::string text = format_ == TimingFormat::ffconcat
                               ? ffconcat(path_, frames, facts, firstFrame)
                               : json(path_, frames, facts, firstFrame);
  if (std::fwrite(text.data(), 1, text.size(), file_->stream()) != text.size())
    throw FileError(path_, std::strerror(errno), errno);
  file_->commit();
}

void writeTiming(const std::string& path, const std::vector<std::pair<int, std::string>>& frames,
                 const FileFacts& facts, int firstFrame) {
  TimingFile(path).write(frames, facts, firstFrame);
}

}  // namespace Caldric::Render
