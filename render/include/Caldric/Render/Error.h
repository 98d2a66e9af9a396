#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "Export.h"

namespace Caldric::Render {

// A failure of a render or a sheet: "<subject>: <what went wrong>". The
// subject is the file the failure concerns: an input, an output, or the job.
class CALDRIC_RENDER_API Failure : public std::runtime_error {
 public:
  Failure(const std::string& subject, const std::string& what)
      : std::runtime_error(subject + ": " + what) {}
};

// A job that asks for what cannot be done (a malformed pattern or
// compression, an output that is the input, far more frames than the file
// holds), found before anything is written.
class CALDRIC_RENDER_API UsageError : public Failure {
 public:
  using Failure::Failure;
};

// A job asking for more than 100 times the frames its file holds, without
// force. The program and the module say each in their own words how to go
// ahead; what() says it in neither's.
class CALDRIC_RENDER_API TooManyFrames : public UsageError {
 public:
  TooManyFrames(const std::string& file, int64_t asked, int64_t held)
      : UsageError(file, "asks for " + std::to_string(asked) + " frames, more than " +
                             std::to_string(kMaxRepeats) + " times the " + std::to_string(held) +
                             " the file holds"),
        file(file), asked(asked), held(held) {}

  static constexpr int64_t kMaxRepeats = 100;  // frames asked for, per frame the file holds
  std::string file;
  int64_t asked;
  int64_t held;
};

// A file that cannot be read or an output that cannot be written.
class CALDRIC_RENDER_API FileError : public Failure {
 public:
  using Failure::Failure;
};

}  // namespace Caldric::Render
