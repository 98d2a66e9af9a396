#pragma once

#include <map>
#include <string>

#include "Caldric/Image/Export.h"

namespace Caldric {
namespace Image {
namespace MetaData {

// Metadata items of one file, from key to value, kept in key order.
class CALDRIC_IMAGE_API Bundle {
 public:
  using Items = std::map<std::string, std::string>;

  Bundle();
  ~Bundle();

  void setData(const std::string& key, const std::string& value);
  const Items& items() const { return items_; }

 private:
  Items items_;
};

}  // namespace MetaData
}  // namespace Image
}  // namespace Caldric
