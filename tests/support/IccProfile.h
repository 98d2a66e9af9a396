#pragma once

// A small ICC profile of RGB colours, as a GIF may carry one: a header that
// PNG and colour-management readers accept, no tags, and filler bytes up to
// the size asked for, so that splitting it over sub-blocks shows.

#include <cstddef>

#include "support/GifWriter.h"

namespace giftest {

// size: at least 132 and a multiple of 4; the header declares it.
Bytes rgbIccProfile(size_t size);

}  // namespace giftest
