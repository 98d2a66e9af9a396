#pragma once

#include <stdexcept>
#include <string>

#include "Caldric/Image/Export.h"

namespace Caldric {
namespace Image {

// Every failure of the host library: what() reads "<file>: <what went wrong>"
// when a file is involved.
class CALDRIC_IMAGE_API Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace Image
}  // namespace Caldric
