#include "Caldric/Image/MetaData.h"

namespace Caldric {
namespace Image {
namespace MetaData {

Bundle::Bundle() = default;
Bundle::~Bundle() = default;

void Bundle::setData(const std::string& key, const std::string& value) { items_[key] = value; }

}  // namespace MetaData
}  // namespace Image
}  // namespace Caldric
