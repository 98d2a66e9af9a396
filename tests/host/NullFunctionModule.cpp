// A test plug-in registering a format with no build function: the host must
// refuse the module when it loads, not crash on the next file.

#include <Caldric/Image/Reader.h>

using namespace Caldric::Image;

namespace {

bool acceptsEverything(int, const unsigned char*, int) { return true; }

const Reader::Description noBuild("nobuild", nullptr, acceptsEverything);

}  // namespace
