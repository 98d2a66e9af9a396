#pragma once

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

// A file that cannot be read or an output that cannot be written.
class CALDRIC_RENDER_API FileError : public Failure {
 public:
  using Failure::Failure;
};

}  // namespace Caldric::Render
