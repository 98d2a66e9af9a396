#pragma once

#include <stdexcept>
#include <string>

#include "Caldric/Image/Export.h"

namespace Caldric {
namespace Image {

// What kind of failure an Error is, for a front end that maps every failure
// to one exit code or exception type.
enum class ErrorKind {
  usage,     // the caller asked for what cannot be done; nothing was read or written
  file,      // a file could not be read or written
  memory,    // not enough memory
  format,    // no reader takes the file
  tooLarge,  // the picture is larger than any amount of memory, or the limit, allows
};

// The one phrase for memory running out while a file is read.
inline constexpr char kNoMemoryToRead[] = "not enough memory to read it";

// Every failure of the host library, and the base of the render library's:
// what() reads "<file>: <what went wrong>" when a file is involved.
// systemError() is the errno behind it, or 0.
class CALDRIC_IMAGE_API Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what, ErrorKind kind = ErrorKind::file, int systemError = 0)
      : std::runtime_error(what), kind_(kind), systemError_(systemError) {}

  ErrorKind kind() const noexcept { return kind_; }
  int systemError() const noexcept { return systemError_; }

 private:
  ErrorKind kind_;
  int systemError_;
};

}  // namespace Image
}  // namespace Caldric
