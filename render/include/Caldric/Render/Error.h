#pragma once

#include <Caldric/Image/Error.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Export.h"

namespace Caldric::Render {

using Caldric::Image::ErrorKind;

// A setting of a job that a message may concern. The library names none of
// them in a front end's words: caldric says "--float", Python "full_float=True".
enum class Setting {
  frames,       // the frames asked for
  fullFloat,    // 32-bit float EXR
  compression,  // the PNG level or EXR compression
  null,         // decode and write nothing
  timing,       // the timing file
};

// The library's own name for a setting, as what() says it.
CALDRIC_RENDER_API std::string libraryName(Setting setting);

// A front end's name for each setting.
using SettingNames = std::function<std::string(Setting)>;

// A failure of a render or a sheet: "<subject>: <what went wrong>". The
// subject is the file the failure concerns: an input, an output, or the job.
// What went wrong is words and settings in turn; what() names the settings in
// the library's words, worded() in a front end's.
class CALDRIC_RENDER_API Failure : public Caldric::Image::Error {
 public:
  using Part = std::variant<std::string, Setting>;

  Failure(ErrorKind kind, const std::string& subject, std::vector<Part> words, int systemError = 0);

  const std::string& subject() const { return subject_; }
  // The first setting the message names, if any.
  std::optional<Setting> setting() const;
  // "<subject>: <what went wrong>", each setting as names(setting).
  std::string worded(const SettingNames& names) const;

 private:
  std::string subject_;
  std::vector<Part> words_;
};

// A job that asks for what cannot be done (a malformed pattern or
// compression, an output that is the input, far more frames than the file
// holds), found before anything is written.
class CALDRIC_RENDER_API UsageError : public Failure {
 public:
  UsageError(const std::string& subject, std::vector<Part> words)
      : Failure(ErrorKind::usage, subject, std::move(words)) {}
  UsageError(const std::string& subject, const std::string& what)
      : UsageError(subject, std::vector<Part>{what}) {}
};

// A job asking for more than 100 times the frames its file holds, without
// force. The program and the module say each in their own words how to go
// ahead; what() says it in neither's.
class CALDRIC_RENDER_API TooManyFrames : public UsageError {
 public:
  TooManyFrames(const std::string& file, int64_t asked, int64_t held)
      : UsageError(file,
                   {Setting::frames, " asks for " + std::to_string(asked) + " frames, more than " +
                                         std::to_string(kMaxRepeats) + " times the " +
                                         std::to_string(held) + " the file holds"}),
        file(file),
        asked(asked),
        held(held) {}

  static constexpr int64_t kMaxRepeats = 100;  // frames asked for, per frame the file holds
  std::string file;
  int64_t asked;
  int64_t held;
};

// A file that cannot be read or an output that cannot be written;
// systemError is the errno behind it, or 0.
class CALDRIC_RENDER_API FileError : public Failure {
 public:
  FileError(const std::string& subject, const std::string& what, int systemError = 0)
      : Failure(ErrorKind::file, subject, {what}, systemError) {}
};

// Memory ran out while a file was read or written.
class CALDRIC_RENDER_API MemoryError : public Failure {
 public:
  MemoryError(const std::string& subject, const std::string& what)
      : Failure(ErrorKind::memory, subject, {what}) {}
};

}  // namespace Caldric::Render
