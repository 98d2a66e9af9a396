#pragma once

#include <stdexcept>
#include <string>

namespace caldric {

// A failure reported as "caldric: <subject>: <what went wrong>". The subject is
// the file the failure concerns: an input, an output, or the command itself.
class Failure : public std::runtime_error {
 public:
  Failure(const std::string& subject, const std::string& what)
      : std::runtime_error(subject + ": " + what) {}
};

// Wrong use of the command line: exit code 2, followed by the usage text.
class UsageError : public Failure {
 public:
  using Failure::Failure;
};

// A file that cannot be read or an output that cannot be written: exit code 1.
class FileError : public Failure {
 public:
  using Failure::Failure;
};

}  // namespace caldric
